// Arbitrary bytes as the picture file: whatever the decoder makes of them is
// labelled, and nothing may crash, leak or read out of bounds.

#include "labelling.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// OpenCV 4.6 decodes some formats (Radiance HDR among them) from a temporary
// file, and its Radiance decoder leaves that file open whenever decoding
// fails. Over a fuzzing run those descriptors exhaust the process limit, and
// then the leak check at exit cannot even list the threads. Once imdecode has
// returned, no descriptor may still name one of its temporary files: close
// those, and nothing else.
void closeDecoderLeftovers()
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        std::abort();
    const int listing = dirfd(folder);
    while (const dirent* entry = readdir(folder))
    {
        const int descriptor = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || descriptor == listing)
            continue;
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
        char target[4096];
        const ssize_t length = readlink(link, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = '\0';
        if (std::strstr(target, "__opencv_temp"))
            close(descriptor);
    }
    closedir(folder);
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
    const std::vector<std::uint8_t> bytes(data, data + size);
    cv::Mat picture;
    try
    {
        picture = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    catch (const cv::Exception&)
    {
    }
    closeDecoderLeftovers();
    if (picture.empty())
        return 0;
    cv::Mat colour = picture.clone();
    cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    labelRegions(picture, colour);
    return 0;
}
