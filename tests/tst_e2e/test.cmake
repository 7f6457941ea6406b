irc_add_test(tst_e2e)
set_tests_properties(tst_e2e-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
