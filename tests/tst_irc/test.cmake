irc_add_test(tst_irc
  tst_irc/tst_irc_routing.cpp
  tst_irc/tst_irc_requests.cpp
  tst_irc/tst_irc_realserver.cpp
  tst_irc/tst_irc_events.cpp
  tst_irc/tst_irc_reconnect.cpp
  tst_irc/tst_irc_capabilities.cpp
  tst_irc/recorder.cpp)
