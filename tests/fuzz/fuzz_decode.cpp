// Arbitrary bytes as the picture, loaded as the program loads it, as a file
// and as standard input: whatever the loading makes of them is labelled, and
// nothing may crash, leak or read out of bounds.

#include "labelling.hpp"
#include "picture_loading.hpp"

#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

// Writes all the bytes, or aborts: the harness has nowhere else to put them.
void writeAll(int descriptor, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        const ssize_t n = write(descriptor, data, size);
        if (n <= 0)
            std::abort();
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void labelLoaded(const LoadedPicture& loaded)
{
    if (loaded.picture.empty())
        return;
    cv::Mat grey;
    cv::cvtColor(loaded.picture, grey, cv::COLOR_BGR2GRAY);
    cv::Mat colour = loaded.picture.clone();
    labelRegions(grey, colour);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The report is not looked at. (Large claims are the decoder's business:
    // run with OPENCV_IO_MAX_IMAGE_PIXELS set low, which OpenCV reads when it
    // loads, or they only spend the fuzzer's memory limit.)
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One load per input, which keeps the runs many (each load starts a
    // thread): the size's parity takes every format down both ways.
    if (size % 2 == 0)
    {
        // A file named on the command line: decoded from the file itself.
        const int file = memfd_create("picture", MFD_CLOEXEC);
        if (file < 0)
            std::abort();
        writeAll(file, data, size);
        labelLoaded(loadPicture("/proc/self/fd/" + std::to_string(file)));
        close(file);
        return 0;
    }
    // Standard input on a pipe: read into memory, or into a temporary copy
    // for the readers that take only a file. The pipe holds the whole input,
    // which then needs no writer beside the reader.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        std::abort();
    const int wanted = static_cast<int>(std::max<std::size_t>(size, 4096));
    if (fcntl(ends[1], F_SETPIPE_SZ, wanted) >= wanted)
    {
        writeAll(ends[1], data, size);
        close(ends[1]);
        const int input = dup(0);
        if (input < 0 || dup2(ends[0], 0) != 0)
            std::abort();
        labelLoaded(loadPicture("-"));
        if (dup2(input, 0) != 0)
            std::abort();
        close(input);
    }
    else
        close(ends[1]);
    close(ends[0]);
    return 0;
}
