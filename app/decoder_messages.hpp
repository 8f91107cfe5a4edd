#pragma once

// What the decoders say while a picture loads: their messages held back from
// standard error, so that a picture that loads passes them on, and one that
// does not says only its own line.

#include <cstddef>
#include <thread>
#include <vector>

struct LoadingMessages
{
    int savedStderr = -1;
    int readEnd = -1;
    std::vector<char> bytes;
    std::size_t kept = 0;
    std::size_t dropped = 0; // beyond the block: counted, not kept
    std::thread reader;
};

// Standard error into a pipe that `held` reads, or with no pipe or thread to
// be had into the null device.
void holdStderr(LoadingMessages& held);
// Gives standard error back; what the decoders said stays in `held`.
void releaseStderr(LoadingMessages& held);
