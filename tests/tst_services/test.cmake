# Against real services (Debian packages inspircd and anope); the account
# passwords go through the credential store: run on a private keyring.
irc_add_test(tst_services KEYRING)
