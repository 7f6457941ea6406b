# The host keeps the passwords in the credential store: run on a private keyring.
irc_add_test(tst_host KEYRING)
