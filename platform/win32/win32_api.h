// The Windows API, for the files of this layer and their tests.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>
#include <shlobj.h>

// windows.h turns these names into their W or A variants everywhere; the
// program's own MessageBox class and FileSystem::ReplaceFile must keep theirs.
#undef MessageBox
#undef ReplaceFile
