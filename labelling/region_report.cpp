#include "stages.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Texts are UTF-8, which Linux consoles and Qt expect; Windows consoles get the
// Shift-JIS bytes of code page 932.
#ifdef _WIN32
constexpr char kHeading[] = "\x83\x89\x83\x78\x83\x8b"; // "ラベル"
#else
constexpr char kHeading[] = "ラベル";
#endif
constexpr std::size_t kHeadingBytes = sizeof(kHeading) - 1;
static_assert(kHeadingBytes + 10 + 2 <= kMaxItemBytes, "a heading fits one item");

// The first background column at or after column x of a row's foreground bits,
// or cols when the run reaches the row's end.
std::uint32_t runEnd(const std::uint64_t* rowBits, std::size_t wordCount, std::uint32_t x, int cols)
{
    std::size_t w = x / 64;
    std::uint64_t background = ~rowBits[w] & (~std::uint64_t(0) << (x % 64));
    while (background == 0)
    {
        if (++w == wordCount)
            return static_cast<std::uint32_t>(cols);
        background = ~rowBits[w];
    }
    const std::uint32_t end = static_cast<std::uint32_t>(64 * w) + static_cast<std::uint32_t>(lowestBit(background));
    return std::min(end, static_cast<std::uint32_t>(cols));
}

} // namespace

RegionSegments orderSegments(LabelledSegments labelled, Buffer<int> labelTable)
{
    const std::size_t labelSlots = labelTable.size();
    const Buffer<LabelledSegment>& segments = labelled.segments;
    const std::size_t count = segments.size();

    // Segments per label; then, for each label, the next place of its segments.
    Buffer<std::uint32_t> place(labelSlots, 0);
    for (const LabelledSegment& segment : segments)
        ++place[static_cast<std::size_t>(segment.label)];

    // Where each label's segments go: regions one after the other in ascending
    // order of roots, each region's labels in ascending order. A root precedes
    // the other labels of its region, so one ascending sweep places them all.
    RegionSegments order;
    Buffer<std::uint32_t> regionSize(labelSlots, 0);
    for (std::size_t label = 1; label < labelSlots; ++label)
        regionSize[static_cast<std::size_t>(labelTable[label])] += place[label];
    order.regionStarts.assign((count + 63) / 64, 0);
    std::size_t total = 0;
    for (std::size_t label = 1; label < labelSlots; ++label)
        if (static_cast<std::size_t>(labelTable[label]) == label)
        {
            const std::uint32_t size = regionSize[label];
            regionSize[label] = static_cast<std::uint32_t>(total); // now the region's next free place
            order.regionStarts[total / 64] |= std::uint64_t(1) << (total % 64);
            total += size;
        }
    for (std::size_t label = 1; label < labelSlots; ++label)
    {
        std::uint32_t& next = regionSize[static_cast<std::size_t>(labelTable[label])];
        const std::uint32_t size = place[label];
        place[label] = next;
        next += size;
    }
    regionSize = Buffer<std::uint32_t>();
    labelTable = Buffer<int>();

    // Each segment to its place, with its end: the next segment's begin when
    // that one continues its run, else the end of the run.
    order.segments.resize(count);
    RowTracker rows = makeRowTracker(labelled.cols);
    const std::uint64_t* rowBits = nullptr;
    for (std::size_t j = 0; j < count; ++j)
    {
        const std::uint32_t begin = segments[j].begin;
        const std::uint32_t next = j + 1 < count ? segments[j + 1].begin : std::numeric_limits<std::uint32_t>::max();
        std::uint32_t end = begin + 1;
        if (next != end)
        {
            if (enterRow(rows, begin))
                rowBits = labelled.foreground.data() + rows.y * labelled.wordsPerRow;
            const std::uint32_t x = static_cast<std::uint32_t>(begin - rows.rowStart) + 1;
            end = std::min(next, static_cast<std::uint32_t>(rows.rowStart) +
                                     runEnd(rowBits, labelled.wordsPerRow, x, labelled.cols) - 1);
        }
        order.segments[place[static_cast<std::size_t>(segments[j].label)]++] = Segment{begin, end};
    }
    labelled = LabelledSegments{};
    return order;
}

void writeReport(const RegionSegments& order, int cols, TextBuffer& text)
{
    // "y)," is formatted once per row the segments enter, within a region and
    // from one region to the next.
    RowTracker rows = makeRowTracker(cols);
    char rowSuffix[16] = {};
    std::size_t rowSuffixBytes = 0;
    std::uint32_t region = 0;
    for (std::size_t j = 0; j < order.segments.size(); ++j)
    {
        if (startsRegion(order, j))
        {
            char* out = textCursor(text);
            if (region > 0)
                *out++ = '\n'; // the end of the previous region's line
            std::memcpy(out, kHeading, kHeadingBytes);
            out = writeDecimal(out + kHeadingBytes, region++);
            *out++ = ' ';
            *out++ = '\n';
            advanceText(text, out);
        }
        const Segment segment = order.segments[j];
        if (enterRow(rows, segment.begin))
        {
            char* suffixEnd = writeDecimal(rowSuffix, static_cast<std::uint32_t>(rows.y));
            *suffixEnd++ = ')';
            *suffixEnd++ = ',';
            rowSuffixBytes = static_cast<std::size_t>(suffixEnd - rowSuffix);
        }
        const std::uint32_t first = static_cast<std::uint32_t>(segment.begin - rows.rowStart) + 1;
        const std::uint32_t last = static_cast<std::uint32_t>(segment.end - rows.rowStart);
        for (std::uint32_t x = first; x <= last; ++x)
        {
            char* out = textCursor(text);
            *out++ = '(';
            out = writeDecimal(out, x);
            *out++ = ',';
            std::memcpy(out, rowSuffix, sizeof rowSuffix);
            advanceText(text, out + rowSuffixBytes);
        }
    }
    if (region > 0)
    {
        char* out = textCursor(text);
        *out++ = '\n';
        advanceText(text, out);
    }
}
