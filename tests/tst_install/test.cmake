# Installs the plug-in's folder (cmake --install, component "plugin"), copies
# it elsewhere and loads the copy in hv9host of the same width.
irc_add_test(tst_install)
target_compile_definitions(tst_install PRIVATE
  CMAKE_COMMAND_PATH="${CMAKE_COMMAND}"
  TELLRIN_BUILD_DIR="${CMAKE_BINARY_DIR}"
  TELLRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
set_tests_properties(tst_install-${TELLRIN_BITS} PROPERTIES TIMEOUT 180)
