// Arbitrary bytes as the picture file: whatever the decoder makes of them is
// labelled, and nothing may crash, leak or read out of bounds.

#include "labelling.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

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
        return 0;
    }
    if (picture.empty())
        return 0;
    cv::Mat colour = picture.clone();
    cv::cvtColor(picture, picture, cv::COLOR_BGR2GRAY);
    labelRegions(picture, colour);
    return 0;
}
