// The labelling's threads take nothing from the C library's heap: glibc would
// give each such thread a heap of its own (an arena, 64 MiB of address space),
// and how many there were would then vary from run to run with how the
// threads' ends overlapped, so that the same picture under the same
// address-space limit would fail in one run and not in the next. A program of
// its own, so that no other thread of a test process has made a heap before.

#include "label_regions.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace {

// The heaps malloc has, as malloc_info lists them.
int heapCount()
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out)
        return -1;
    malloc_info(0, out);
    std::fclose(out);
    const std::string info(text, size);
    std::free(text);
    int heaps = 0;
    for (std::size_t at = info.find("<heap nr="); at != std::string::npos; at = info.find("<heap nr=", at + 1))
        ++heaps;
    return heaps;
}

TEST(Heap, LabellingThreadsMakeNoHeapOfTheirOwn)
{
    // OpenCV's own threads would make heaps of their own.
    cv::setNumThreads(1);
    ASSERT_EQ(heapCount(), 1) << "a heap besides the main one before the labelling";
    // Noise large enough for the painting's thread and the report's makers.
    cv::Mat grey(600, 700, CV_8UC1);
    std::mt19937 generator(1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = generator() % 2 ? 255 : 0;
    cv::Mat colour(grey.size(), CV_8UC3, cv::Scalar::all(0));
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"), std::fclose);
    ASSERT_TRUE(sink);
    for (int run = 0; run < 3; ++run)
        labelRegionsTo(grey, colour, sink.get());
    EXPECT_EQ(heapCount(), 1);
}

} // namespace
