irc_add_test(tst_safetext NO_BUNDLE)
