#pragma once

// The POSIX calls on file descriptors by their POSIX names on both platforms:
// Windows' C library has them with a leading underscore. Included after every
// other header, since the names are macros there.

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#define close _close
#define dup _dup
#define dup2 _dup2
#define getpid _getpid
#define isatty _isatty
#define open _open
#define read _read
#define write _write
#else
#include <unistd.h>
#endif
