# Finds Communi (IrcCore, IrcModel, IrcUtil). Debian ships only a qmake feature
# file, so the headers and libraries are looked up here by hand.
#
# COMMUNI_ROOT may name a folder that holds an unpacked copy of the packages
# (a sysroot with usr/include/... and usr/lib/<triplet>/...); the 32-bit build
# uses that, because the 32-bit Communi packages cannot be installed next to
# the 64-bit ones.
#
# Result: Communi_FOUND and the imported targets Communi::Core, Communi::Model
# and Communi::Util (each carrying its include folders and IRC_SHARED).

set(_communi_hints)
if(COMMUNI_ROOT)
  list(APPEND _communi_hints ${COMMUNI_ROOT}/usr)
endif()

find_path(Communi_INCLUDE_DIR
  NAMES IrcCore/ircconnection.h
  HINTS ${_communi_hints}
  PATH_SUFFIXES include/${CMAKE_LIBRARY_ARCHITECTURE}/qt5/Communi include/qt5/Communi
  NO_CMAKE_FIND_ROOT_PATH)

foreach(_module Core Model Util)
  find_library(Communi_${_module}_LIBRARY
    NAMES Irc${_module} libIrc${_module}.so.3
    HINTS ${_communi_hints}
    PATH_SUFFIXES lib/${CMAKE_LIBRARY_ARCHITECTURE} lib
    NO_CMAKE_FIND_ROOT_PATH)
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Communi
  REQUIRED_VARS Communi_INCLUDE_DIR Communi_Core_LIBRARY Communi_Model_LIBRARY Communi_Util_LIBRARY)

if(Communi_FOUND)
  foreach(_module Core Model Util)
    if(NOT TARGET Communi::${_module})
      add_library(Communi::${_module} SHARED IMPORTED)
      set_target_properties(Communi::${_module} PROPERTIES
        IMPORTED_LOCATION "${Communi_${_module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${Communi_INCLUDE_DIR};${Communi_INCLUDE_DIR}/Irc${_module}"
        INTERFACE_COMPILE_DEFINITIONS IRC_SHARED
        INTERFACE_LINK_LIBRARIES Qt5::Network)
    endif()
  endforeach()
  set_property(TARGET Communi::Model APPEND PROPERTY INTERFACE_LINK_LIBRARIES Communi::Core)
  set_property(TARGET Communi::Util APPEND PROPERTY INTERFACE_LINK_LIBRARIES Communi::Core)
endif()
mark_as_advanced(Communi_INCLUDE_DIR Communi_Core_LIBRARY Communi_Model_LIBRARY Communi_Util_LIBRARY)
