#include "decoder_messages.hpp"

#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "descriptors.hpp"

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// Where the decoders' messages go while the picture loads: a pipe, read on a
// thread of its own into a block taken up front, so that nothing depends on a
// writable temporary folder. Without a pipe or a thread they go to the null
// device.
constexpr std::size_t kHeldMessageBytes = std::size_t(64) << 10;

int makePipe(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 4096, _O_BINARY);
#else
    return pipe(ends);
#endif
}

void readMessages(LoadingMessages& held)
{
    char chunk[4096];
    for (;;)
    {
        const auto n = descriptors::read(held.readEnd, chunk, sizeof chunk);
        if (n <= 0)
            return;
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = held.bytes.size() - held.kept;
        const std::size_t keep = got < room ? got : room;
        std::memcpy(held.bytes.data() + held.kept, chunk, keep);
        held.kept += keep;
        held.dropped += got - keep;
    }
}

} // namespace

void holdStderr(LoadingMessages& held)
{
    std::fflush(stderr);
    held.savedStderr = descriptors::dup(2);
    int ends[2];
    if (held.savedStderr >= 0 && makePipe(ends) == 0)
    {
        held.readEnd = ends[0];
        try
        {
            held.bytes.resize(kHeldMessageBytes);
            held.reader = std::thread(readMessages, std::ref(held));
        }
        catch (const std::bad_alloc&)
        {
        }
        catch (const std::system_error&)
        {
        }
        if (held.reader.joinable())
        {
            descriptors::dup2(ends[1], 2);
        }
        else
        {
            descriptors::close(held.readEnd);
            held.readEnd = -1;
        }
        descriptors::close(ends[1]);
    }
    if (held.readEnd < 0 && held.savedStderr >= 0)
    {
        const int nothing = descriptors::open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
        {
            descriptors::dup2(nothing, 2);
            descriptors::close(nothing);
        }
    }
}

void releaseStderr(LoadingMessages& held)
{
    std::fflush(stderr);
    if (held.savedStderr < 0)
        return;
    // The last write end closes here, which ends the reader.
    descriptors::dup2(held.savedStderr, 2);
    descriptors::close(held.savedStderr);
    if (held.readEnd < 0)
        return;
    held.reader.join();
    descriptors::close(held.readEnd);
}
