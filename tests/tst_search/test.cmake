# The search index on its own: the log layer, Qt Core and the clock, no
# widgets, no host (the page's part is driven in tst_chatwidget's way by
# tst_searchpage).
add_executable(tst_search tst_search/tst_search.cpp)
target_link_libraries(tst_search PRIVATE tellrin_log Qt5::Test)
target_include_directories(tst_search PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/shared)
add_test(NAME tst_search-${TELLRIN_BITS} COMMAND tst_search)
set_tests_properties(tst_search-${TELLRIN_BITS} PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" TIMEOUT 120)
