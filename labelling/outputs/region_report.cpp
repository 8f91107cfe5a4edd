#include "outputs/region_report.hpp"

#include "common/bits.hpp"
#include "common/decimal_writer.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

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

// A piece's text starts in room for twice its expected size and the longest
// row (an item per pixel and a heading per segment), in whole huge pages, and
// grows if it must. Written pieces hand their buffers to the next ones, so
// the report's text takes a few pieces' memory, faulted in once.
std::size_t pieceBytes(const LabelledSegments& labelled)
{
    const std::size_t row = 2 * kMaxItemBytes * static_cast<std::size_t>(std::max(labelled.cols, 1));
    const std::size_t bytes = 2 * kReportPieceBytes + row;
    return (bytes + kHugePage - 1) / kHugePage * kHugePage - kMaxItemBytes;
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
        ranges.push_back(SegmentRange{before[firstRow], before[y], firstRow, y});
    }
    return ranges;
}

namespace {

// A piece of the report as a maker leaves it for the writer.
struct Piece
{
    TextBuffer text;
    bool made = false;
    std::exception_ptr failure;
};

// What the makers and the writer share. Each maker takes the next piece, at
// most `window` ahead of the one being written; the writer writes them in
// order as they are made. One mutex guards all of it after the start; the
// makers wait for room, the writer for the next piece.
struct PieceQueue
{
    const RegionSegments* order = nullptr;
    std::vector<SegmentRange> ranges;
    std::vector<std::uint32_t> regions; // begun before each piece
    std::size_t window = 0;
    std::vector<Piece> made;
    std::vector<TextBuffer> spare;  // buffers free for the next pieces
    std::vector<RowTexts> rowTexts; // a maker's each
    std::size_t taken = 0;          // pieces a maker has taken
    std::size_t written = 0;        // pieces written out
    bool stopped = false;           // the writing ended early
    std::mutex lock;
    std::condition_variable roomMade;
    std::condition_variable pieceMade;
};

// The pieces, and what the makers need made up front: no more pieces are out
// than buffers, so a maker takes memory only for a piece that outgrows its
// buffer, and what a run takes does not hang on how its threads happen to
// run.
void prepareQueue(PieceQueue& queue, const RegionSegments& order, std::size_t pieces, unsigned makers)
{
    queue.order = &order;
    queue.ranges = splitReport(order, pieces);
    queue.regions = regionsBefore(order, queue.ranges);
    const std::size_t count = queue.ranges.size();
    makers = static_cast<unsigned>(std::min<std::size_t>(std::max(makers, 1u), count));
    queue.window = 2 * std::size_t(makers);
    queue.made.resize(count);
    queue.spare.reserve(queue.window);
    for (std::size_t k = 0; k < queue.window; ++k)
        queue.spare.push_back(makeKeptText(pieceBytes(*order.segments)));
    for (unsigned maker = 0; maker < makers; ++maker)
        queue.rowTexts.push_back(makeRowTexts(bitRows(*order.segments)));
}

// A maker's thread: the next piece while there is room, until all are taken
// or the writing stopped.
void makePieces(PieceQueue& queue, unsigned maker)
{
    const std::size_t count = queue.ranges.size();
    std::unique_lock<std::mutex> guard(queue.lock);
    for (;;)
    {
        queue.roomMade.wait(guard, [&] {
            return queue.stopped || queue.taken == count || queue.taken < queue.written + queue.window;
        });
        if (queue.stopped || queue.taken == count)
            return;
        const std::size_t k = queue.taken++;
        Piece piece;
        piece.text = std::move(queue.spare.back());
        queue.spare.pop_back();
        guard.unlock();
        try
        {
            piece.text.used = 0;
            writeSegments(*queue.order, queue.ranges[k], queue.regions[k], piece.text, queue.rowTexts[maker]);
        }
        catch (...)
        {
            piece.failure = std::current_exception();
        }
        piece.made = true;
        guard.lock();
        queue.made[k] = std::move(piece);
        queue.pieceMade.notify_one();
    }
}

// The makers told to stop, and joined.
void stopMakers(PieceQueue& queue, std::vector<std::thread>& threads)
{
    {
        const std::lock_guard<std::mutex> guard(queue.lock);
        queue.stopped = true;
    }
    queue.roomMade.notify_all();
    for (std::thread& thread : threads)
        thread.join();
}

// What `text` holds comes first; the pieces follow it straight to the file,
// in order, each buffer handed back for a later piece.
void writePieces(PieceQueue& queue, TextBuffer& text)
{
    flushText(text);
    for (std::size_t k = 0; k < queue.ranges.size(); ++k)
    {
        Piece piece;
        {
            std::unique_lock<std::mutex> guard(queue.lock);
            queue.pieceMade.wait(guard, [&] { return queue.made[k].made; });
            piece = std::move(queue.made[k]);
        }
        if (piece.failure)
            std::rethrow_exception(piece.failure);
        writeOut(text, piece.text.bytes.data(), piece.text.used);
        {
            const std::lock_guard<std::mutex> guard(queue.lock);
            queue.written = k + 1;
            queue.spare.push_back(std::move(piece.text));
        }
        queue.roomMade.notify_one();
    }
}

} // namespace

void writeReportInPieces(const RegionSegments& order, TextBuffer& text, unsigned makers)
{
    writeReportInPieces(order, text, reportPieces(order, makers), makers);
}

void writeReportInPieces(const RegionSegments& order, TextBuffer& text, std::size_t pieces, unsigned makers)
{
    PieceQueue queue;
    prepareQueue(queue, order, pieces, makers);
    makers = static_cast<unsigned>(queue.rowTexts.size());
    std::vector<std::thread> threads;
    threads.reserve(makers);
    try
    {
        for (unsigned maker = 0; maker < makers; ++maker)
            threads.emplace_back(makePieces, std::ref(queue), maker);
    }
    catch (const std::system_error&)
    {
        // Fewer threads than asked for do the same work; with none, this
        // one makes the whole report after what `text` holds.
        if (threads.empty())
        {
            writeReport(order, text);
            return;
        }
    }
    catch (...)
    {
        stopMakers(queue, threads);
        throw;
    }
    // However the writing ends, the makers stop and are joined.
    try
    {
        writePieces(queue, text);
    }
    catch (...)
    {
        stopMakers(queue, threads);
        throw;
    }
    stopMakers(queue, threads);
    endReport(order, text);
}
