# One case shows what the IRC library does on its own with a certificate that
# fails (the reason the session checks it itself), so this test, like the peer
# client, uses the library directly.
irc_add_test(tst_fixtures)
target_link_libraries(tst_fixtures PRIVATE Communi::Core)
