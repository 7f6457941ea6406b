# Loads, uses and unloads the built plug-in in hv9host twenty times in one
# process; the passwords are read from a private keyring each time.
irc_add_test(tst_lifecycle KEYRING)
set_tests_properties(tst_lifecycle-${TELLRIN_BITS} PROPERTIES TIMEOUT 300)
target_compile_definitions(tst_lifecycle PRIVATE TELLRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# The credential store is asked directly too, as a host's own code would.
target_link_libraries(tst_lifecycle PRIVATE qt5keychain)
