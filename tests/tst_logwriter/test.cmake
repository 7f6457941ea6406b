# The log layer on its own: Qt Core and the clock, no widgets, no host, so
# the test links the layer alone rather than the shared widget fixtures.
add_executable(tst_logwriter tst_logwriter/tst_logwriter.cpp)
target_link_libraries(tst_logwriter PRIVATE tellrin_log Qt5::Test)
# The one wait time-out of the tests (a header of the shared fixtures).
target_include_directories(tst_logwriter PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
add_test(NAME tst_logwriter-${TELLRIN_BITS} COMMAND tst_logwriter)
set_tests_properties(tst_logwriter-${TELLRIN_BITS} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" TIMEOUT 120)
