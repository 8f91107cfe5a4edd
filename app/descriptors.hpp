#pragma once

// The POSIX calls on file descriptors, by one name on both platforms:
// Windows' C library has them with a leading underscore and its own types,
// POSIX systems as they are.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0 // POSIX files have no text mode
#endif

namespace descriptors {

#ifdef _WIN32
inline int open(const char* path, int flags, int mode = 0) { return ::_open(path, flags, mode); }
inline int close(int descriptor) { return ::_close(descriptor); }
inline int dup(int descriptor) { return ::_dup(descriptor); }
inline int dup2(int from, int to) { return ::_dup2(from, to); }
inline int isatty(int descriptor) { return ::_isatty(descriptor); }
inline std::ptrdiff_t read(int descriptor, void* bytes, unsigned size) { return ::_read(descriptor, bytes, size); }
inline std::ptrdiff_t write(int descriptor, const void* bytes, unsigned size)
{
    return ::_write(descriptor, bytes, size);
}
inline int processId() { return ::_getpid(); }
using FileStatus = struct ::_stat;
inline int fileStatus(int descriptor, FileStatus& status) { return ::_fstat(descriptor, &status); }
inline int pathStatus(const char* path, FileStatus& status) { return ::_stat(path, &status); }
#else
using ::close;
using ::dup;
using ::dup2;
using ::isatty;
using ::open;
using ::read;
using ::write;
inline int processId() { return static_cast<int>(::getpid()); }
using FileStatus = struct ::stat;
inline int fileStatus(int descriptor, FileStatus& status) { return ::fstat(descriptor, &status); }
inline int pathStatus(const char* path, FileStatus& status) { return ::stat(path, &status); }
#endif

} // namespace descriptors
