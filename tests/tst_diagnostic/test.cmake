# A printer that blocks would hang the test: QtTest's watchdog ends a test
# function that runs longer than 30 seconds. No stack dump then: the
# debugger that prints it would write to the very standard output that is
# stuck.
irc_add_test(tst_diagnostic NO_BUNDLE)
set_tests_properties(tst_diagnostic-${TELLRIN_BITS} PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QTEST_FUNCTION_TIMEOUT=30000;QTEST_DISABLE_STACK_DUMP=1")
