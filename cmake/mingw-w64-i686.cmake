# 32-bit Windows, the release target. This build machine runs its programs
# only under qemu-i386, with the 32-bit Wine of the private root that
# scripts/test-windows makes and names in RECLIST_WINE_I386_ROOT; without
# it, the tests are only built.
set(RECLIST_MINGW_TRIPLET i686-w64-mingw32)
set(RECLIST_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
if(RECLIST_WINE_I386_ROOT)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RECLIST_WINE_I386_ROOT}/usr/lib/wine/wine64)
endif()
