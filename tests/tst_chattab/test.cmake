irc_add_test(tst_chattab)
# Thousands of lines through the view per case: under the sanitizers on a
# busy machine this takes longer than the default allows.
set_tests_properties(tst_chattab-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
