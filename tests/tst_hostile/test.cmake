# Drives hv9host in control mode; reads the fuzzers' corpus from the sources.
irc_add_test(tst_hostile)
target_link_libraries(tst_hostile PRIVATE tellrin_irc_private) # LineReader's limits
target_compile_definitions(tst_hostile PRIVATE TELLRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
set_tests_properties(tst_hostile-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
