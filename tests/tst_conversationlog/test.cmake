irc_add_test(tst_conversationlog)
# A scripted server per case and a full scrollback once: under the sanitizers
# on a busy machine this takes longer than the default allows.
set_tests_properties(tst_conversationlog-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
