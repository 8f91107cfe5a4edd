#include "region_painting.hpp"

#include "bits.hpp"
#include "page_memory.hpp"
#include "segment_walk.hpp"
#include "worker_threads.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The colours are rand()'s, three draws a region, and the generator must be
// left where those draws leave it. glibc's rand() is random(), which takes a
// lock per call: on a checkerboard's millions of regions that costs more than
// the painting. So for the call its state array is borrowed and drawn from
// as random_r draws, the same generator without the lock, and then handed back:
// setstate_r writes the position reached into the array, setstate makes
// rand() go on from there. Elsewhere rand() is called itself.
//
// random_r's additive generators (every state of more than 8 bytes, rand()'s
// own among them) are x[n] = x[n - degree] + x[n - separation] on 32-bit words,
// drawn as x[n] >> 1, over a table of the last `degree` words. Stepping that
// table one draw at a time goes through memory on every draw; instead the words
// are computed a block at a time into a line after the `degree` words before
// them, and only the words drawn go back into the table at the end.
constexpr std::size_t kMaxDegree = 63;  // random_r's largest table
constexpr std::size_t kBlockWords = 1024;

struct ColourDraws
{
#if defined(__GLIBC__)
    random_data generator{};
    char* borrowed = nullptr;
    // What rand() and `generator` use while they do not use the borrowed array.
    char idleState[128];
    char ownState[128];
    std::size_t degree = 0;      // 0: the linear generator, drawn by random_r
    std::size_t separation = 0;
    std::size_t firstEntry = 0;  // where in the table the oldest word came from
    std::uint64_t drawnBefore = 0; // words drawn before the line's word `degree`
    std::size_t next = 0;        // the line's next word to draw
    std::uint32_t line[kMaxDegree + kBlockWords];
#endif
};

#if defined(__GLIBC__)
// Words from line[start] to the end of the line.
void fillLine(ColourDraws& draws, std::size_t start)
{
    const std::size_t degree = draws.degree;
    const std::size_t separation = draws.separation;
    std::uint32_t* const line = draws.line;
    const std::size_t end = degree + kBlockWords;
    std::size_t i = start;
    if (separation == 3)
    {
        // rand()'s own generator: the last three words stay in registers, so
        // no word waits for the store of the one three before it.
        std::uint32_t a = line[i - 3];
        std::uint32_t b = line[i - 2];
        std::uint32_t c = line[i - 1];
        for (; i + 3 <= end; i += 3)
        {
            a += line[i - degree];
            b += line[i + 1 - degree];
            c += line[i + 2 - degree];
            line[i] = a;
            line[i + 1] = b;
            line[i + 2] = c;
        }
    }
    for (; i < end; ++i)
        line[i] = line[i - degree] + line[i - separation];
}

// A new block after the words not yet drawn, which follow the `degree` words
// drawn last; called when fewer than a colour's three words are left.
void refillLine(ColourDraws& draws)
{
    const std::size_t from = draws.next - draws.degree;
    const std::size_t kept = draws.degree + kBlockWords - from;
    std::memmove(draws.line, draws.line + from, kept * sizeof draws.line[0]);
    draws.drawnBefore += draws.next - draws.degree;
    draws.next = draws.degree;
    fillLine(draws, kept);
}
#endif

void borrowGenerator(ColourDraws& draws)
{
#if defined(__GLIBC__)
    initstate_r(1, draws.ownState, sizeof draws.ownState, &draws.generator);
    // initstate switches rand() to idleState and returns rand()'s array, its
    // position written into it.
    draws.borrowed = initstate(1, draws.idleState, sizeof draws.idleState);
    setstate_r(draws.borrowed, &draws.generator);
    random_data& g = draws.generator;
    if (g.rand_type == 0)
        return;
    draws.degree = static_cast<std::size_t>(g.end_ptr - g.state);
    draws.separation = static_cast<std::size_t>((g.fptr - g.rptr + g.rand_deg) % g.rand_deg);
    draws.firstEntry = static_cast<std::size_t>(g.fptr - g.state);
    // The table in the order its words were made: the one at fptr is the oldest.
    for (std::size_t k = 0; k < draws.degree; ++k)
        draws.line[k] = static_cast<std::uint32_t>(g.state[(draws.firstEntry + k) % draws.degree]);
    draws.next = draws.degree;
    fillLine(draws, draws.degree);
#else
    (void)draws;
#endif
}

void returnGenerator(ColourDraws& draws)
{
#if defined(__GLIBC__)
    random_data& g = draws.generator;
    if (draws.degree > 0)
    {
        // The last `degree` words drawn, each where random_r would have put it.
        const std::size_t degree = draws.degree;
        const std::uint64_t drawn = draws.drawnBefore + (draws.next - degree);
        const std::size_t front = static_cast<std::size_t>((draws.firstEntry + drawn) % degree);
        for (std::size_t k = 0; k < degree; ++k)
            g.state[(front + k) % degree] = static_cast<std::int32_t>(draws.line[draws.next - degree + k]);
        g.fptr = g.state + front;
        g.rptr = g.state + (front + degree - draws.separation) % degree;
    }
    setstate_r(draws.ownState, &draws.generator);
    setstate(draws.borrowed);
#else
    (void)draws;
#endif
}

// A region's colour, blue, green, red from three rand() % 255 draws in that
// order, packed into the low three bytes.
inline std::uint32_t drawColour(ColourDraws& draws)
{
    std::uint32_t channels[3];
#if defined(__GLIBC__)
    if (draws.degree == 0)
    {
        // The linear generator that a small initstate selects: rare, no need to be quick.
        for (std::uint32_t& channel : channels)
        {
            std::int32_t value = 0;
            random_r(&draws.generator, &value);
            channel = static_cast<std::uint32_t>(value % 255);
        }
    }
    else
    {
        if (draws.degree + kBlockWords - draws.next < 3)
            refillLine(draws);
        const std::uint32_t* const words = draws.line + draws.next;
        draws.next += 3;
        for (int c = 0; c < 3; ++c)
            channels[c] = (words[c] >> 1) % 255;
    }
#else
    (void)draws;
    // Three statements: the order of the draws is the order of the channels.
    channels[0] = static_cast<std::uint32_t>(std::rand() % 255);
    channels[1] = static_cast<std::uint32_t>(std::rand() % 255);
    channels[2] = static_cast<std::uint32_t>(std::rand() % 255);
#endif
    return channels[0] | channels[1] << 8 | channels[2] << 16;
}

// Every region's colour into its root's entry, in ascending order of roots,
// which is report order: a region's first pixel in scan order starts its
// root, and labels start in ascending order. After each block of labels,
// drawn(end) says that every label below `end` has its colour. Nothing here
// throws: the generator is always handed back.
constexpr std::size_t kDrawBlockLabels = std::size_t(1) << 16;

template <typename Drawn>
void drawColours(LabelTable& table, Drawn drawn)
{
    ColourDraws draws;
    borrowGenerator(draws);
    int* const entries = table.entries.get();
    const std::size_t count = static_cast<std::size_t>(table.count);
    for (std::size_t first = 1; first < count; first += kDrawBlockLabels)
    {
        const std::size_t end = std::min(count, first + kDrawBlockLabels);
        for (std::size_t label = first; label < end; ++label)
            if (entries[label] == 0)
                entries[label] = paintedRoot(drawColour(draws));
        drawn(end);
    }
    returnGenerator(draws);
}

// Paints the rows [firstRow, endRow), the first segment of which is the j-th,
// in the colours kept in the table.
void paintRows(const LabelledSegments& labelled, const LabelTable& table, cv::Mat& colour, std::size_t firstRow,
               std::size_t endRow, std::size_t j)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    // The colours of one row's segments, in order: as many as the raster pass
    // allows labels in a row.
    Buffer<std::uint32_t> segmentColours((2 * static_cast<std::size_t>(std::max(labelled.cols, 1)) + 2) / 3);
    const int* label = labelled.labels.data() + j;
    for (std::size_t y = firstRow; y < endRow; ++y)
    {
        const std::uint64_t* const rowBits = labelled.foreground.data() + y * wordCount;
        const std::uint64_t* const rowStarts = labelled.segmentStarts.data() + y * wordCount;
        std::size_t segments = 0;
        for (std::size_t w = 0; w < wordCount; ++w)
            segments += static_cast<std::size_t>(bitCount(rowStarts[w]));
        for (std::size_t k = 0; k < segments; ++k, ++label)
            segmentColours[k] = colourOf(table.entries[static_cast<std::size_t>(rootOf(table, *label))]);
        // Pixel by pixel: a segment changes the colour where its bit starts,
        // with no branch on the lengths of runs.
        uchar* const row = colour.ptr(static_cast<int>(y));
        std::size_t segment = 0; // one past the current
        for (std::size_t w = 0; w < wordCount; ++w)
        {
            const std::uint64_t starts = rowStarts[w];
            for (std::uint64_t rest = rowBits[w]; rest != 0; rest &= rest - 1)
            {
                const int i = lowestBit(rest);
                segment += (starts >> i) & 1;
                const std::uint32_t bgr = segmentColours[segment - 1];
                uchar* const pixel = row + 3 * (64 * w + static_cast<std::size_t>(i));
                pixel[0] = static_cast<uchar>(bgr);
                pixel[1] = static_cast<uchar>(bgr >> 8);
                pixel[2] = static_cast<uchar>(bgr >> 16);
            }
        }
    }
}

} // namespace

void paintRegions(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour, unsigned threads)
{
    CV_Assert(colour.type() == CV_8UC3);
    const std::size_t rows = std::max<std::size_t>(bitRows(labelled), 1);
    // Strips of rows, a few per thread so that one slow strip holds up little.
    const std::size_t strips = std::min<std::size_t>(rows - 1, threads > 1 ? 4 * std::size_t(threads) : 1);
    if (strips <= 1)
    {
        drawColours(table, [](std::size_t) {});
        paintRows(labelled, table, colour, 1, rows, 0);
        return;
    }

    // The colours are drawn on this thread while the others paint: a strip
    // waits only for the colours of its own labels' roots, which are no
    // larger than the labels. Labels start in scan order, so the strips at
    // the top can be painted while the colours further down are drawn.
    const std::vector<std::size_t> before = segmentsBeforeRows(labelled);
    std::mutex lock;
    std::condition_variable colourDrawn;
    std::size_t drawnBelow = 1; // every label below it has its colour
    std::atomic<std::size_t> nextStrip{0};
    std::exception_ptr failure; // the first strip's that could not be painted
    auto paintStrips = [&]() noexcept {
        try
        {
            for (std::size_t k; (k = nextStrip.fetch_add(1)) < strips;)
            {
                const std::size_t firstRow = 1 + (rows - 1) * k / strips;
                const std::size_t endRow = 1 + (rows - 1) * (k + 1) / strips;
                const int* const labels = labelled.labels.data();
                int largest = 0;
                for (std::size_t j = before[firstRow]; j < before[endRow]; ++j)
                    largest = std::max(largest, labels[j]);
                {
                    std::unique_lock<std::mutex> hold(lock);
                    colourDrawn.wait(hold, [&] { return drawnBelow > static_cast<std::size_t>(largest); });
                }
                paintRows(labelled, table, colour, firstRow, endRow, before[firstRow]);
            }
        }
        catch (...)
        {
            // Out of memory for a row's colours, say: the other strips stop.
            nextStrip.store(strips);
            const std::lock_guard<std::mutex> hold(lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> painters = startThreads(threads - 1, [&](unsigned) { paintStrips(); });
    drawColours(table, [&](std::size_t end) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            drawnBelow = end;
        }
        colourDrawn.notify_all();
    });
    // With the colours drawn, this thread paints what is left.
    paintStrips();
    joinThreads(painters);
    if (failure)
        std::rethrow_exception(failure);
}
