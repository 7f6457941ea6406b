# Loads the plug-in file itself, so the bundle must come only from that file.
irc_add_test(tst_plugin NO_BUNDLE)
