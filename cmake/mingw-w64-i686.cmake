# 32-bit Windows, the release target. Its programs cannot run on this build
# machine, so its tests are only built.
set(RECLIST_MINGW_TRIPLET i686-w64-mingw32)
set(RECLIST_MINGW_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
