# The log layer on its own: Qt Core and the clock, no widgets, no host, so
# the test links the layer rather than the shared widget fixtures (and the
# IRC layer for the server's case mapping that file names are folded by).
add_executable(tst_log tst_log/tst_log.cpp)
target_link_libraries(tst_log PRIVATE tellrin_log tellrin_irc Qt5::Test)
add_test(NAME tst_log-${TELLRIN_BITS} COMMAND tst_log)
set_tests_properties(tst_log-${TELLRIN_BITS} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" TIMEOUT 120)
