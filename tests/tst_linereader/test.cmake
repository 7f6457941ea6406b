irc_add_test(tst_linereader NO_BUNDLE)
# LineReader is private to the IRC layer.
target_link_libraries(tst_linereader PRIVATE tellrin_irc_private)
