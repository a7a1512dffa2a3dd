#pragma once

// The operating system's file headers, the same set wherever files are
// opened, read or renamed: the Windows API without its rarely used parts and
// without the min and max macros that clash with std::min, or POSIX.

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
