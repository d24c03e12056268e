# 64-bit Windows: the same program, built to run its tests under 64-bit Wine.
set(RECLIST_MINGW_TRIPLET x86_64-w64-mingw32)
set(RECLIST_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
