# Builds the 32-bit x86 plug-in (tellrin32) on a 64-bit Debian with the
# multilib compiler and Debian's i386 Qt packages. Communi's i386 packages
# cannot be installed beside the amd64 ones, so they are unpacked into a
# folder of the build tree, handed in as COMMUNI_ROOT.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
# The unpacked Communi libraries depend on each other; an old-style RPATH is
# searched for those indirect dependencies too (a RUNPATH is not).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32 -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32 -Wl,--disable-new-dtags")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32 -Wl,--disable-new-dtags")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
list(APPEND CMAKE_PREFIX_PATH /usr/lib/i386-linux-gnu/cmake)
set(Qt5_DIR /usr/lib/i386-linux-gnu/cmake/Qt5 CACHE PATH "i386 Qt")
set(Qt5Keychain_DIR /usr/lib/i386-linux-gnu/cmake/Qt5Keychain CACHE PATH "i386 QtKeychain")
