# Fifty restarts of a local ngircd under one running plug-in (the reconnect
# delay shortened to 1 s through the test-only setting testing/reconnectdelay).
irc_add_test(tst_soak)
set_tests_properties(tst_soak-${TELLRIN_BITS} PROPERTIES TIMEOUT 600)
