#include "outputs/region_report.hpp"

#include "common/bits.hpp"
#include "common/decimal_writer.hpp"
#include "outputs/text_pieces.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

namespace {

// Texts are UTF-8, which Linux consoles and Qt expect; Windows gets the
// Shift-JIS bytes of code page 932 and its own line ends, made here: the
// stream is written in binary mode, in whole chunks.
#ifdef _WIN32
constexpr char kHeading[] = "\x83\x89\x83\x78\x83\x8b"; // "ラベル"
constexpr char kLineEnd[] = "\r\n";
#else
constexpr char kHeading[] = "ラベル";
constexpr char kLineEnd[] = "\n";
#endif
constexpr std::size_t kHeadingBytes = sizeof(kHeading) - 1;
constexpr std::size_t kLineEndBytes = sizeof(kLineEnd) - 1;

static_assert(2 * kLineEndBytes + kHeadingBytes + 10 + 1 < kMaxItemBytes,
              "a heading and the line end before it fit one item");

// Each row's "y),", ready made: in report order the row changes at nearly
// every segment, and writing its number anew each time costs more than a
// copy. A slot is made on first use and holds its length in the last byte;
// rows a table's size apart share one, which only very tall pictures meet.
struct RowSlot
{
    char bytes[16];
};

struct RowTexts
{
    Buffer<RowSlot> slots;
    Buffer<std::uint32_t> rows; // the row each slot holds; kNoRow at first
    std::size_t mask;
};

constexpr std::size_t kMaxRowSlots = std::size_t(1) << 16;
// Row 0 is labelled too when every pixel is: no row has this number.
constexpr std::uint32_t kNoRow = ~std::uint32_t(0);

RowTexts makeRowTexts(std::size_t rows)
{
    std::size_t size = 1;
    while (size < kMaxRowSlots && size < rows)
        size *= 2;
    return RowTexts{Buffer<RowSlot>(size), Buffer<std::uint32_t>(size, kNoRow), size - 1};
}

inline const RowSlot& rowText(RowTexts& texts, std::uint32_t y)
{
    const std::size_t k = y & texts.mask;
    RowSlot& slot = texts.slots[k];
    if (texts.rows[k] != y)
    {
        texts.rows[k] = y;
        char* end = writeDecimal(slot.bytes, y);
        *end++ = ')';
        *end++ = ',';
        slot.bytes[15] = static_cast<char>(end - slot.bytes);
    }
    return slot;
}

// The next region's heading, "\nラベルk \n", kept from one region to the
// next: the number counts up in its own digits, so a heading is a copy and
// an increment instead of a conversion. The first region's has no line end
// before it.
struct Heading
{
    char bytes[kMaxItemBytes];
    std::size_t size;
};

void setHeading(Heading& heading, std::uint32_t region)
{
    char* out = heading.bytes;
    std::memcpy(out, kLineEnd, kLineEndBytes);
    out += kLineEndBytes;
    std::memcpy(out, kHeading, kHeadingBytes);
    out = writeDecimal(out + kHeadingBytes, region);
    *out++ = ' ';
    std::memcpy(out, kLineEnd, kLineEndBytes);
    out += kLineEndBytes;
    heading.size = static_cast<std::size_t>(out - heading.bytes);
}

// From region's heading to region + 1's; a carry past the first digit, at a
// power of ten, writes it anew.
void nextHeading(Heading& heading, std::uint32_t region)
{
    char* digit = heading.bytes + heading.size - kLineEndBytes - 2;
    while (*digit == '9')
        *digit-- = '0';
    if (digit < heading.bytes + kLineEndBytes + kHeadingBytes)
        setHeading(heading, region + 1);
    else
        ++*digit;
}

// The report's text for the segments of `range`, the first of which comes
// after `region` regions have begun.
void writeSegments(const RegionSegments& order, const SegmentRange& range, std::uint32_t region, TextBuffer& text,
                   RowTexts& rowTexts)
{
    Heading heading{};
    setHeading(heading, region);
    forEachOrderedSegment(order, range, [&](std::size_t j, std::size_t y, std::uint32_t first, std::uint32_t end) {
        if (startsRegion(order, j))
        {
            // The line end ends the previous region's line; the first has none.
            char* const out = textCursor(text);
            const std::size_t skip = region == 0 ? kLineEndBytes : 0;
            std::memcpy(out, heading.bytes + skip, kMaxItemBytes - kLineEndBytes);
            advanceText(text, out + heading.size - skip);
            nextHeading(heading, region++);
        }
        const RowSlot& suffix = rowText(rowTexts, static_cast<std::uint32_t>(y));
        const std::size_t suffixBytes = static_cast<std::size_t>(suffix.bytes[15]);
        for (std::uint32_t x = first; x < end; ++x)
        {
            char* out = textCursor(text);
            *out++ = '(';
            out = writeDecimal(out, x);
            *out++ = ',';
            std::memcpy(out, suffix.bytes, sizeof suffix.bytes);
            advanceText(text, out + suffixBytes);
        }
    });
}

// The last region's line ends the report.
void endReport(const RegionSegments& order, TextBuffer& text)
{
    // Every segment is in a region, and the first begins one.
    if (segmentCount(order) > 0)
    {
        char* const out = textCursor(text);
        std::memcpy(out, kLineEnd, kLineEndBytes);
        advanceText(text, out + kLineEndBytes);
    }
}

// A piece of a report made on another thread: about this much text, and a
// few per maker, so that the makers finish close together.
constexpr std::size_t kReportPieceBytes = std::size_t(1) << 20;
constexpr std::size_t kPiecesPerMaker = 4;

// Enough pieces that each holds about kReportPieceBytes of text, and each
// maker gets a few.
std::size_t reportPieces(const RegionSegments& order, unsigned makers)
{
    return std::max<std::size_t>(kPiecesPerMaker * makers, estimatedReportBytes(order) / kReportPieceBytes);
}

} // namespace

std::vector<std::uint32_t> regionsBefore(const RegionSegments& order, const std::vector<SegmentRange>& ranges)
{
    std::vector<std::uint32_t> regions(ranges.size());
    std::size_t counted = 0; // in the words before word w
    std::size_t w = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k)
    {
        const std::size_t j = ranges[k].first;
        for (; w < j / 64; ++w)
            counted += static_cast<std::size_t>(bitCount(order.regionStarts[w]));
        const std::uint64_t before = j % 64 ? order.regionStarts[w] & ((std::uint64_t(1) << (j % 64)) - 1) : 0;
        regions[k] = static_cast<std::uint32_t>(counted + static_cast<std::size_t>(bitCount(before)));
    }
    return regions;
}

namespace {

// A piece's text starts in room for twice its expected size and the longest
// row (an item per pixel and a heading per segment), in whole huge pages, and
// grows if it must. Written pieces hand their buffers to the next ones, so
// the report's text takes a few pieces' memory, faulted in once.
std::size_t pieceBytes(const LabelledSegments& labelled)
{
    const std::size_t row = 2 * kMaxItemBytes * static_cast<std::size_t>(std::max(labelled.cols, 1));
    return pieceBufferBytes(kReportPieceBytes, row);
}

} // namespace

std::size_t estimatedReportBytes(const RegionSegments& order)
{
    const std::size_t pixels = bitCount(order.segments->foreground.data(), order.segments->foreground.size());
    const std::size_t regions = bitCount(order.regionStarts.data(), order.regionStarts.size());
    constexpr std::size_t kItemBytes = 12; // "(x,y)," with four digits each
    return pixels * kItemBytes + regions * (2 * kLineEndBytes + kHeadingBytes + 6 + 1); // six digits and a space
}

void writeReport(const RegionSegments& order, TextBuffer& text)
{
    RowTexts rowTexts = makeRowTexts(bitRows(*order.segments));
    writeSegments(order, allSegments(order), 0, text, rowTexts);
    endReport(order, text);
}

namespace {

// Whether the j-th segment begins a region, or is past the last.
bool regionBoundary(const RegionSegments& order, std::size_t j)
{
    return j >= segmentCount(order) || startsRegion(order, j);
}

// The j-th segment or the first region start after it.
std::size_t nextRegionStart(const RegionSegments& order, std::size_t j)
{
    while (!regionBoundary(order, j))
        ++j;
    return j;
}

} // namespace

std::vector<SegmentRange> splitReport(const RegionSegments& order, std::size_t pieces, bool wholeRegions)
{
    const std::size_t count = segmentCount(order);
    pieces = std::max<std::size_t>(1, std::min(pieces, count));
    std::vector<SegmentRange> ranges;
    if (!order.inScanOrder)
    {
        std::size_t first = 0;
        for (std::size_t k = 0; k < pieces; ++k)
        {
            std::size_t end = count * (k + 1) / pieces;
            if (wholeRegions)
                end = nextRegionStart(order, std::max(end, first));
            ranges.push_back(SegmentRange{first, end, 1, 1}); // rows unused
            first = end;
        }
        return ranges;
    }
    // In scan order a piece is whole rows: as many as hold about its share of
    // the segments.
    const std::vector<std::size_t> before = segmentsBeforeRows(*order.segments);
    const std::size_t first = static_cast<std::size_t>(order.segments->firstRow);
    const std::size_t rows = std::max<std::size_t>(bitRows(*order.segments), first);
    std::size_t y = first;
    for (std::size_t k = 0; k < pieces; ++k)
    {
        const std::size_t firstRow = y;
        const std::size_t target = count * (k + 1) / pieces;
        while (y < rows && (before[y] < target || k + 1 == pieces))
            ++y;
        while (wholeRegions && y < rows && !regionBoundary(order, before[y]))
            ++y;
        ranges.push_back(SegmentRange{before[firstRow], before[y], firstRow, y});
    }
    return ranges;
}

void writeReportInPieces(const RegionSegments& order, TextBuffer& text, unsigned makers)
{
    writeReportInPieces(order, text, reportPieces(order, makers), makers);
}

void writeReportInPieces(const RegionSegments& order, TextBuffer& text, std::size_t pieces, unsigned makers)
{
    const std::vector<SegmentRange> ranges = splitReport(order, pieces);
    const std::vector<std::uint32_t> regions = regionsBefore(order, ranges);
    makers = static_cast<unsigned>(std::min<std::size_t>(std::max(makers, 1u), ranges.size()));
    // The makers' rows' texts are made here, up front, as the pieces' buffers are.
    std::vector<RowTexts> rowTexts;
    for (unsigned maker = 0; maker < makers; ++maker)
        rowTexts.push_back(makeRowTexts(bitRows(*order.segments)));
    const MakePiece make = [&](std::size_t k, unsigned maker, TextBuffer& piece) {
        writeSegments(order, ranges[k], regions[k], piece, rowTexts[maker]);
    };
    // With no thread to be had, this one makes the whole report after what
    // `text` holds.
    if (!writeInPieces(ranges.size(), makers, pieceBytes(*order.segments), make, text))
    {
        writeReport(order, text);
        return;
    }
    endReport(order, text);
}
