irc_add_test(tst_irc
  tst_irc/tst_irc_routing.cpp
  tst_irc/tst_irc_requests.cpp
  tst_irc/tst_irc_realserver.cpp
  tst_irc/tst_irc_events.cpp
  tst_irc/tst_irc_reconnect.cpp
  tst_irc/tst_irc_limits.cpp
  tst_irc/tst_irc_capabilities.cpp
  tst_irc/tst_irc_labels.cpp
  tst_irc/tst_irc_scram.cpp
  tst_irc/tst_irc_messages.cpp
  tst_irc/recorder.cpp)
# The SCRAM client and the SASL framing are private to the IRC layer.
target_link_libraries(tst_irc PRIVATE tellrin_irc_private)
