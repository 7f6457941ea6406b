# The fixtures test also drives the IRC library directly, as the test peer does.
irc_add_test(tst_fixtures)
target_link_libraries(tst_fixtures PRIVATE Communi::Core)
