// The run-time library's text streams as the logic opens them.
//
// On Windows fopen is the library's own, and names a file the way
// CreateFileA does: without regard to letter case, drive letters and all.
// Elsewhere the C library's fopen takes a name byte for byte, so the name is
// first found the way the platform layer's file calls find theirs.
#pragma once

#include <cstdio>

namespace platform {

#if defined(_WIN32)
inline FILE* OpenStream(const char* name, const char* mode) { return std::fopen(name, mode); }
#else
FILE* OpenStream(const char* name, const char* mode);
#endif

}  // namespace platform
