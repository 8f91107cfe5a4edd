#include "region_report.hpp"

#include "decimal_writer.hpp"

#include <cstring>

namespace {

// Texts are UTF-8, which Linux consoles and Qt expect; Windows consoles get the
// Shift-JIS bytes of code page 932.
#ifdef _WIN32
constexpr char kHeading[] = "\x83\x89\x83\x78\x83\x8b"; // "ラベル"
#else
constexpr char kHeading[] = "ラベル";
#endif
constexpr std::size_t kHeadingBytes = sizeof(kHeading) - 1;
static_assert(1 + kHeadingBytes + 10 + 2 <= kMaxItemBytes, "a heading and the newline before it fit one item");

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
    Buffer<std::uint32_t> rows; // the row each slot holds; 0, none, at first
    std::size_t mask;
};

constexpr std::size_t kMaxRowSlots = std::size_t(1) << 16;

RowTexts makeRowTexts(std::size_t rows)
{
    std::size_t size = 1;
    while (size < kMaxRowSlots && size < rows)
        size *= 2;
    return RowTexts{Buffer<RowSlot>(size), Buffer<std::uint32_t>(size, 0), size - 1};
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
// an increment instead of a conversion. The first region's has no "\n".
struct Heading
{
    char bytes[kMaxItemBytes];
    std::size_t size;
};

void setHeading(Heading& heading, std::uint32_t region)
{
    char* out = heading.bytes;
    *out++ = '\n';
    std::memcpy(out, kHeading, kHeadingBytes);
    out = writeDecimal(out + kHeadingBytes, region);
    *out++ = ' ';
    *out++ = '\n';
    heading.size = static_cast<std::size_t>(out - heading.bytes);
}

// From region's heading to region + 1's; a carry past the first digit, at a
// power of ten, writes it anew.
void nextHeading(Heading& heading, std::uint32_t region)
{
    char* digit = heading.bytes + heading.size - 3;
    while (*digit == '9')
        *digit-- = '0';
    if (digit < heading.bytes + 1 + kHeadingBytes)
        setHeading(heading, region + 1);
    else
        ++*digit;
}

} // namespace

void writeReport(const RegionSegments& order, TextBuffer& text)
{
    RowTexts rowTexts = makeRowTexts(bitRows(*order.bits));
    std::uint32_t region = 0;
    Heading heading{};
    setHeading(heading, 0);
    auto writeSegment = [&](std::size_t j, std::size_t y, std::uint32_t first, std::uint32_t end) {
        if (startsRegion(order, j))
        {
            // The "\n" ends the previous region's line; the first has none.
            char* const out = textCursor(text);
            const std::size_t skip = region == 0 ? 1 : 0;
            std::memcpy(out, heading.bytes + skip, kMaxItemBytes - 1);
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

    forEachOrderedSegment(order, writeSegment);
    if (region > 0)
    {
        char* out = textCursor(text);
        *out++ = '\n';
        advanceText(text, out);
    }
}
