// With the one heap the program asks glibc for (M_ARENA_MAX 1, in main), the
// labelling's threads leave the process one heap: otherwise glibc would give
// each thread that frees memory a heap of its own (64 MiB of address space),
// and how many there were would vary from run to run with how the threads'
// ends overlapped, so that the same picture under the same address-space limit
// would fail in one run and not in the next. The report's makers and the
// painter are started here whatever the machine's CPUs. A program of its own,
// so that no other thread of a test process has made a heap before.

#include "scan/raster_pass.hpp"
#include "outputs/region_painting.hpp"
#include "outputs/region_report.hpp"
#include "scan/segment_grouping.hpp"
#include "scan/table_resolution.hpp"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>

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

TEST(Heap, LabellingThreadsShareTheProcessHeap)
{
    ASSERT_EQ(mallopt(M_ARENA_MAX, 1), 1);
    // OpenCV's own threads would start heaps before the setting could matter.
    cv::setNumThreads(1);
    ASSERT_EQ(heapCount(), 1) << "a heap besides the main one before the labelling";
    cv::Mat grey(600, 700, CV_8UC1);
    std::mt19937 generator(1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uchar>(y, x) = generator() % 2 ? 255 : 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(std::fopen("/dev/null", "w"), std::fclose);
    ASSERT_TRUE(sink);
    for (int run = 0; run < 3; ++run)
    {
        TextBuffer text = makeTextBuffer(sink.get());
        LabelledSegments segments;
        LabelTable table;
        rasterPass(grey, segments, table, text);
        resolveLabels(table);
        const RegionSegments order = orderSegments(segments, table);
        cv::Mat colour(grey.size(), CV_8UC3, cv::Scalar::all(0));
        std::thread painter([&] { paintRegions(segments, table, colour); });
        writeReportInPieces(order, text, 12, 4);
        painter.join();
    }
    EXPECT_EQ(heapCount(), 1);
}

} // namespace
