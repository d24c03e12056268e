# Shared by the MinGW-w64 toolchain files; RECLIST_MINGW_TRIPLET names the target.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${RECLIST_MINGW_PROCESSOR})

# The posix thread model: GoogleTest needs std::thread and std::mutex.
set(CMAKE_C_COMPILER ${RECLIST_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RECLIST_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RECLIST_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${RECLIST_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${RECLIST_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program is one self-contained file: the C++ runtime, libgcc and
# winpthread are linked in, so only DLLs that come with Windows are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
