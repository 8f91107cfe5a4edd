// labelRegions and its stages beside what a user would otherwise use, on the
// same pictures in the same run. Standard output goes to /dev/null while timing.

#include "labelling.hpp"
#include "pictures.hpp"
#include "scan/raster_pass.hpp"
#include "outputs/region_report.hpp"
#include "scan/segment_grouping.hpp"
#include "scan/table_resolution.hpp"
#include "common/text_buffer.hpp"

#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace {

// One picture per family and size, made on first use.
const cv::Mat& picture(const Family& family, int side)
{
    static std::map<std::pair<std::string, int>, cv::Mat> made;
    cv::Mat& grey = made[{family.name, side}];
    if (grey.empty())
        grey = family.make(side);
    return grey;
}

// Points standard output at /dev/null for the life of a benchmark body; the
// reporter writes between bodies, to the real one.
struct StdoutToNull
{
    int saved;
    StdoutToNull()
    {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~StdoutToNull()
    {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

std::FILE* nullFile()
{
    static std::FILE* file = std::fopen("/dev/null", "w");
    return file;
}

void setPixels(benchmark::State& state, const cv::Mat& grey)
{
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(grey.total()));
    state.counters["pixels"] = static_cast<double>(grey.total());
}

// Raster pass and resolution: every pixel's label and every label's root, on
// `threads` threads (0: every CPU the process may use).
void labelling(benchmark::State& state, const Family& family, unsigned threads)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    LabellingOptions options;
    options.threads = threads;
    for (auto _ : state)
    {
        LabelledSegments segments;
        LabelTable table;
        TextBuffer text = makeTextBuffer(nullFile());
        rasterPass(grey, options, segments, table, &text);
        resolveLabels(table);
        flushText(text);
        benchmark::DoNotOptimize(table.entries.get());
        benchmark::DoNotOptimize(segments.labels.data());
    }
    setPixels(state, grey);
}

void opencvLabelling(benchmark::State& state, const Family& family, int threads)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    const int savedThreads = cv::getNumThreads();
    cv::setNumThreads(threads);
    for (auto _ : state)
    {
        // A new label image per call, as labelRegions makes its own.
        cv::Mat labels;
        benchmark::DoNotOptimize(cv::connectedComponents(grey, labels, 4, CV_32S));
    }
    cv::setNumThreads(savedThreads);
    setPixels(state, grey);
}

void wholeLabelRegions(benchmark::State& state, const Family& family)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    const StdoutToNull quiet;
    for (auto _ : state)
        labelRegions(grey, colour);
    setPixels(state, grey);
}

// What a user would write with OpenCV alone: its labelling, a pixel list per
// region, the report with printf, the painting.
void opencvPipeline(benchmark::State& state, const Family& family)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    const int savedThreads = cv::getNumThreads();
    cv::setNumThreads(1);
    const StdoutToNull quiet;
    cv::Mat labels;
    for (auto _ : state)
    {
        const int count = cv::connectedComponents(grey, labels, 4, CV_32S);
        std::vector<std::vector<cv::Point>> pixels(static_cast<std::size_t>(count));
        for (int y = 0; y < labels.rows; ++y)
        {
            std::printf("%d", y);
            const int* row = labels.ptr<int>(y);
            for (int x = 0; x < labels.cols; ++x)
                if (row[x] != 0)
                    pixels[static_cast<std::size_t>(row[x])].emplace_back(x, y);
        }
        for (int region = 1; region < count; ++region)
        {
            std::printf("ラベル%d \n", region - 1);
            for (const cv::Point& p : pixels[static_cast<std::size_t>(region)])
                std::printf("(%d,%d),", p.x, p.y);
            std::printf("\n");
            const cv::Vec3b paint(static_cast<uchar>(std::rand() % 255), static_cast<uchar>(std::rand() % 255),
                                  static_cast<uchar>(std::rand() % 255));
            for (const cv::Point& p : pixels[static_cast<std::size_t>(region)])
                colour.at<cv::Vec3b>(p) = paint;
        }
    }
    cv::setNumThreads(savedThreads);
    setPixels(state, grey);
}

// The report of a labelled picture, ready to be written again and again.
struct Ordered
{
    LabelledSegments segments;
    LabelTable table;
    RegionSegments order;
};

std::unique_ptr<Ordered> ordered(const cv::Mat& grey)
{
    auto o = std::make_unique<Ordered>();
    TextBuffer text = makeTextBuffer(nullFile());
    rasterPass(grey, o->segments, o->table, text);
    resolveLabels(o->table);
    o->order = orderSegments(o->segments, o->table);
    return o;
}

void reportWriter(benchmark::State& state, const Family& family)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    const std::unique_ptr<Ordered> labelled = ordered(grey);
    const RegionSegments& order = labelled->order;
    for (auto _ : state)
    {
        TextBuffer text = makeTextBuffer(nullFile());
        writeReport(order, text);
        flushText(text);
    }
    setPixels(state, grey);
}

// The same bytes in the same order, with printf per heading and per pixel.
void printfReport(const RegionSegments& order, std::FILE* out)
{
    int region = 0;
    forEachOrderedSegment(order, allSegments(order), [&](std::size_t j, std::size_t y, std::uint32_t first, std::uint32_t end) {
        if (startsRegion(order, j))
        {
            if (region > 0)
                std::fprintf(out, "\n");
            std::fprintf(out, "ラベル%d \n", region++);
        }
        for (std::uint32_t x = first; x < end; ++x)
            std::fprintf(out, "(%u,%zu),", x, y);
    });
    if (region > 0)
        std::fprintf(out, "\n");
}

// The text a report function writes, caught in memory.
template <typename Write>
std::string caught(Write write)
{
    char* bytes = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&bytes, &size);
    write(memory);
    std::fclose(memory);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
}

void reportPrintf(benchmark::State& state, const Family& family)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    const std::unique_ptr<Ordered> labelled = ordered(grey);
    const RegionSegments& order = labelled->order;
    // A comparison is only fair on the same bytes: checked once per picture.
    const std::string written = caught([&](std::FILE* out) {
        TextBuffer text = makeTextBuffer(out);
        writeReport(order, text);
        flushText(text);
    });
    if (caught([&](std::FILE* out) { printfReport(order, out); }) != written)
    {
        std::fprintf(stderr, "label-bench: the printf report of %s at %d² differs from the report writer's\n",
                     family.name, static_cast<int>(state.range(0)));
        std::exit(1);
    }
    const StdoutToNull quiet;
    for (auto _ : state)
        printfReport(order, stdout);
    setPixels(state, grey);
}

// The floor: read every grey pixel, write one 32-bit value per pixel, into
// memory as fresh as the labelling's (a run is one call).
void floorCopy(benchmark::State& state, const Family& family)
{
    const cv::Mat& grey = picture(family, static_cast<int>(state.range(0)));
    cv::Mat out(grey.size(), CV_32SC1);
    // The sizes in locals: read through the Mat, each store to `out` could
    // change them as far as the compiler knows, and the copy would not be
    // vectorised.
    const int rows = grey.rows;
    const int cols = grey.cols;
    for (auto _ : state)
    {
        for (int y = 0; y < rows; ++y)
        {
            const uchar* in = grey.ptr(y);
            int* o = out.ptr<int>(y);
            for (int x = 0; x < cols; ++x)
                o[x] = in[x];
        }
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
    setPixels(state, grey);
}

void registerAll(int minSide, int maxSide)
{
    for (const Family& family : pictureFamilies())
    {
        const std::string name = family.name;
        const auto add = [&](const std::string& what, auto function) {
            benchmark::RegisterBenchmark((what + "/" + name).c_str(), function, family)
                ->RangeMultiplier(2)
                ->Range(minSide, maxSide)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                // A run is one call, at every size, as the program makes one.
                // Runs of several calls would average the later calls' warm
                // memory (pages just freed come back cheap) into the small
                // sizes, while a large size's single call meets memory the
                // machine has taken back meanwhile, which costs up to ten
                // times more per page here.
                ->Iterations(1)
                ->ComputeStatistics("min", [](const std::vector<double>& v) {
                    return *std::min_element(v.begin(), v.end());
                })
                ->ReportAggregatesOnly(true);
        };
        add("floor", floorCopy);
        add("labelling", [](benchmark::State& s, const Family& f) { labelling(s, f, 0); });
        add("labelling_1thread", [](benchmark::State& s, const Family& f) { labelling(s, f, 1); });
        add("opencv_labelling_1thread", [](benchmark::State& s, const Family& f) { opencvLabelling(s, f, 1); });
        add("opencv_labelling_threads", [](benchmark::State& s, const Family& f) { opencvLabelling(s, f, -1); });
        add("labelRegions", wholeLabelRegions);
        add("opencv_pipeline", opencvPipeline);
        add("report_writer", reportWriter);
        add("report_printf", reportPrintf);
    }
}

} // namespace

// --sides=MIN,MAX picks the picture sides (default 1024 to 4096).
int main(int argc, char** argv)
{
    // Every block of a megabyte or more is mapped afresh and returned when
    // freed, at every size: each call then starts from new memory, as the
    // program's one call does, and pays its page faults, as
    // connectedComponents does for its own. (Left to itself the allocator
    // keeps blocks below a threshold that moves, so some sizes would run warm
    // and others cold.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    int minSide = 1024;
    int maxSide = 4096;
    // Defaults ahead of the command line's own flags, which override them: the
    // minimum of nine runs, the runs of all benchmarks shuffled together, so
    // that a slow spell of a shared machine falls on every benchmark alike
    // instead of on whichever ran through it.
    char defaultRepetitions[] = "--benchmark_repetitions=9";
    char defaultInterleaving[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> rest{argv[0], defaultRepetitions, defaultInterleaving};
    for (int i = 1; i < argc; ++i)
    {
        if (std::sscanf(argv[i], "--sides=%d,%d", &minSide, &maxSide) == 2)
            continue;
        rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    registerAll(minSide, maxSide);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
