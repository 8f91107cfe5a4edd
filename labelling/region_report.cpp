#include "region_report.hpp"

#include "bits.hpp"
#include "plain_thread.hpp"
#include "decimal_writer.hpp"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <future>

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

// Where a piece made into a buffer of fixed size stopped: the segments left
// for the writer, and the regions begun before them.
struct PieceRest
{
    SegmentRange rest;
    std::uint32_t region;
};

inline bool isEmpty(const SegmentRange& range)
{
    return range.first == range.end;
}

// The report's text for the segments of `range`, the first of which comes
// after `region` regions have begun. With `bounded`, the text stays within the
// buffer as it is: the writing stops before a segment (in scan order, a row)
// whose text could overrun it, and the rest is returned.
PieceRest writeSegments(const RegionSegments& order, const SegmentRange& range, std::uint32_t region,
                        TextBuffer& text, RowTexts& rowTexts, bool bounded = false)
{
    Heading heading{};
    setHeading(heading, region);
    auto writeSegment = [&](std::size_t j, std::size_t y, std::uint32_t first, std::uint32_t end) {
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
    };
    if (!bounded)
    {
        forEachOrderedSegment(order, range, writeSegment);
        return PieceRest{SegmentRange{range.end, range.end, range.endRow, range.endRow}, region};
    }
    // At most an item per pixel and a heading per segment.
    auto fits = [&](std::size_t pixels, std::size_t segments) {
        return text.bytes.size() - text.used >= (pixels + segments + 1) * kMaxItemBytes;
    };
    const LabelledSegments& bits = *order.bits;
    if (order.inScanOrder)
    {
        std::size_t j = range.first;
        for (std::size_t y = range.firstRow; y < range.endRow; ++y)
        {
            const std::uint64_t* const rowBits = bits.foreground.data() + y * bits.wordsPerRow;
            const std::uint64_t* const rowStarts = bits.segmentStarts.data() + y * bits.wordsPerRow;
            std::size_t pixels = 0;
            std::size_t segments = 0;
            for (std::size_t w = 0; w < bits.wordsPerRow; ++w)
            {
                pixels += static_cast<std::size_t>(bitCount(rowBits[w]));
                segments += static_cast<std::size_t>(bitCount(rowStarts[w]));
            }
            if (!fits(pixels, segments))
                return PieceRest{SegmentRange{j, range.end, y, range.endRow}, region};
            forEachSegmentInRows(bits, y, y + 1, j, writeSegment);
            j += segments;
        }
    }
    else
    {
        const RowDivider rows = makeRowDivider(bits.cols, bits.firstColumn);
        for (std::size_t j = range.first; j < range.end; ++j)
        {
            const OrderedSegment segment = orderedSegment(order, rows, j);
            if (!fits(segment.end - segment.x, 1))
                return PieceRest{SegmentRange{j, range.end, range.firstRow, range.firstRow}, region};
            writeSegment(j, segment.y, segment.x, segment.end);
        }
    }
    return PieceRest{SegmentRange{range.end, range.end, range.endRow, range.endRow}, region};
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

// The regions begun before each range, counted in one sweep.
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

// What one piece in the making holds: its text and its rows' texts. All are
// made up front on the writing thread, of a fixed size, and the makers are a
// fixed few: a maker allocates nothing, gets no heap of its own from the C
// library, and never grows a buffer, so the process's address space does not
// depend on how the threads happen to run. A piece that outgrows its slot
// leaves the rest to the writer.
struct PieceSlot
{
    TextBuffer text;
    RowTexts rowTexts;
};

// Twice a piece's expected text, and room for the longest row (an item per
// pixel and a heading per segment), in whole huge pages.
std::size_t slotBytes(const LabelledSegments& bits)
{
    const std::size_t row = 2 * kMaxItemBytes * static_cast<std::size_t>(std::max(bits.cols, 1));
    const std::size_t bytes = 2 * kReportPieceBytes + row;
    return (bytes + kHugePage - 1) / kHugePage * kHugePage - kMaxItemBytes;
}

} // namespace

std::size_t estimatedReportBytes(const RegionSegments& order)
{
    std::size_t pixels = 0;
    for (const std::uint64_t word : order.bits->foreground)
        pixels += static_cast<std::size_t>(bitCount(word));
    std::size_t regions = 0;
    for (const std::uint64_t word : order.regionStarts)
        regions += static_cast<std::size_t>(bitCount(word));
    constexpr std::size_t kItemBytes = 12; // "(x,y)," with four digits each
    return pixels * kItemBytes + regions * (2 * kLineEndBytes + kHeadingBytes + 6 + 1); // six digits and a space
}

void writeReport(const RegionSegments& order, TextBuffer& text)
{
    RowTexts rowTexts = makeRowTexts(bitRows(*order.bits));
    writeSegments(order, allSegments(order), 0, text, rowTexts);
    endReport(order, text);
}

std::vector<SegmentRange> splitReport(const RegionSegments& order, std::size_t pieces)
{
    const std::size_t count = segmentCount(order);
    pieces = std::max<std::size_t>(1, std::min(pieces, count));
    std::vector<SegmentRange> ranges;
    if (!order.inScanOrder)
    {
        for (std::size_t k = 0; k < pieces; ++k)
            ranges.push_back(SegmentRange{count * k / pieces, count * (k + 1) / pieces, 1, 1}); // rows unused
        return ranges;
    }
    // In scan order a piece is whole rows: as many as hold about its share of
    // the segments.
    const std::vector<std::size_t> before = segmentsBeforeRows(*order.bits);
    const std::size_t first = static_cast<std::size_t>(order.bits->firstRow);
    const std::size_t rows = std::max<std::size_t>(bitRows(*order.bits), first);
    std::size_t y = first;
    for (std::size_t k = 0; k < pieces; ++k)
    {
        const std::size_t firstRow = y;
        const std::size_t target = count * (k + 1) / pieces;
        while (y < rows && (before[y] < target || k + 1 == pieces))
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
    const std::size_t count = ranges.size();
    makers = static_cast<unsigned>(std::min<std::size_t>(std::max(makers, 1u), count));
    // Maker i makes pieces i, i + makers, ... in turn, piece k into slot
    // k % window once the piece that slot held has been written; this thread
    // writes them in order as they are done. Piece k's promises say that it
    // is made and that it is written.
    const std::size_t window = 2 * std::size_t(makers);
    std::vector<PieceSlot> slots;
    slots.reserve(window);
    for (std::size_t k = 0; k < window; ++k)
        slots.push_back(PieceSlot{makeKeptText(slotBytes(*order.bits)), makeRowTexts(bitRows(*order.bits))});
    std::vector<PieceRest> rests(count);
    std::vector<std::promise<void>> made(count);
    std::vector<std::promise<void>> written(count);
    std::vector<std::future<void>> madeFutures;
    std::vector<std::future<void>> writtenFutures;
    for (std::size_t k = 0; k < count; ++k)
    {
        madeFutures.push_back(made[k].get_future());
        writtenFutures.push_back(written[k].get_future());
    }
    std::atomic<bool> stop{false};
    auto makePieces = [&](unsigned maker) noexcept {
        for (std::size_t k = maker; k < count && !stop; k += makers)
        {
            if (k >= window)
                writtenFutures[k - window].wait();
            if (stop)
                return;
            try
            {
                PieceSlot& slot = slots[k % window];
                slot.text.used = 0;
                rests[k] = writeSegments(order, ranges[k], regions[k], slot.text, slot.rowTexts, true);
                made[k].set_value();
            }
            catch (...)
            {
                made[k].set_exception(std::current_exception());
                return;
            }
        }
    };
    // Every wait of a maker ends once the writing stops, however it stops.
    std::size_t released = 0;
    auto releaseMakers = [&] {
        stop = true;
        for (; released < count; ++released)
            written[released].set_value();
    };
    RowTexts writerRows = makeRowTexts(bitRows(*order.bits));

    struct Maker
    {
        decltype(makePieces)* make;
        unsigned index;
        void operator()() const noexcept
        {
            (*make)(index);
        }
    };
    std::vector<Maker> tasks;
    for (unsigned maker = 0; maker < makers; ++maker)
        tasks.push_back(Maker{&makePieces, maker});
    // Declared after all they use: each is joined as it goes.
    std::vector<PlainThread> threads(makers);
    for (unsigned maker = 0; maker < makers; ++maker)
        if (!startPlainThread(threads[maker], tasks[maker]))
        {
            // No thread to be had for every maker: none is used, and this
            // thread makes the whole report after what `text` holds; the
            // makers started, released, make no more.
            releaseMakers();
            writeSegments(order, allSegments(order), 0, text, writerRows);
            endReport(order, text);
            return;
        }

    // What `text` holds comes first; the pieces follow it straight to the file.
    flushText(text);
    try
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            madeFutures[k].get(); // a maker's exception comes out here
            const TextBuffer& piece = slots[k % window].text;
            writeOut(text, piece.bytes.data(), piece.used);
            if (!isEmpty(rests[k].rest))
            {
                writeSegments(order, rests[k].rest, rests[k].region, text, writerRows);
                flushText(text);
            }
            written[k].set_value();
            released = k + 1;
        }
    }
    catch (...)
    {
        releaseMakers();
        throw;
    }
    endReport(order, text);
}
