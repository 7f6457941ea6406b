irc_add_test(tst_conversation)
# two reconnections of ten seconds each, and a server started for most cases
set_tests_properties(tst_conversation-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
