# The passwords go through the credential store: run on a private keyring.
irc_add_test(tst_secure KEYRING)
set_tests_properties(tst_secure-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
