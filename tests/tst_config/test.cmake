# tst_config keeps passwords in the system's credential store, so it runs on a
# private keyring that tests/shared/with-keyring.sh starts on its own D-Bus
# session bus. Run-time needs: dbus-bin, dbus-daemon, gnome-keyring and
# libsecret-1-0 (of the build's architecture).
set(_tst_config_keyring ${CMAKE_CURRENT_LIST_DIR}/../shared/with-keyring.sh)
# The form's pictures come from the plug-in's resource bundle.
add_executable(tst_config ${CMAKE_CURRENT_LIST_DIR}/tst_config.cpp
  $<TARGET_OBJECTS:tellrin_resources>)
target_link_libraries(tst_config PRIVATE testsupport qt5keychain)
target_compile_definitions(tst_config PRIVATE WITH_KEYRING_SCRIPT="${_tst_config_keyring}")
add_test(NAME tst_config-${TELLRIN_BITS}
  COMMAND bash ${_tst_config_keyring} $<TARGET_FILE:tst_config>)
set_tests_properties(tst_config-${TELLRIN_BITS} PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
  TIMEOUT 120)
