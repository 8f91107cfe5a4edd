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
static_assert(kHeadingBytes + 10 + 2 <= kMaxItemBytes, "a heading fits one item");

} // namespace

void writeReport(const RegionSegments& order, TextBuffer& text)
{
    // "y)," is formatted once per row the segments enter, within a region and
    // from one region to the next.
    char rowSuffix[16] = {};
    std::size_t rowSuffixBytes = 0;
    std::size_t suffixRow = 0;
    std::uint32_t region = 0;
    auto writeSegment = [&](std::size_t j, std::size_t y, std::uint32_t first, std::uint32_t end) {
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
        if (y != suffixRow)
        {
            suffixRow = y;
            char* suffixEnd = writeDecimal(rowSuffix, static_cast<std::uint32_t>(y));
            *suffixEnd++ = ')';
            *suffixEnd++ = ',';
            rowSuffixBytes = static_cast<std::size_t>(suffixEnd - rowSuffix);
        }
        for (std::uint32_t x = first; x < end; ++x)
        {
            char* out = textCursor(text);
            *out++ = '(';
            out = writeDecimal(out, x);
            *out++ = ',';
            std::memcpy(out, rowSuffix, sizeof rowSuffix);
            advanceText(text, out + rowSuffixBytes);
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
