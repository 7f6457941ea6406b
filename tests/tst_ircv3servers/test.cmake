# Starts InspIRCd, ZNC and ngircd (Debian packages inspircd, znc, ngircd) a
# dozen times; each start takes well under a second.
irc_add_test(tst_ircv3servers)
set_tests_properties(tst_ircv3servers-${TELLRIN_BITS} PROPERTIES TIMEOUT 180)
