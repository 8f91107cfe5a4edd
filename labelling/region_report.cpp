#include "huge_pages.hpp"
#include "labelled_pixels.hpp"
#include "stages.hpp"

#include <algorithm>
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

PixelOrder orderPixels(const cv::Mat& labelImage, std::vector<int> labelTable)
{
    CV_Assert(labelImage.type() == CV_32SC1);
    const std::size_t labelSlots = labelTable.size();
    const std::uint32_t width = static_cast<std::uint32_t>(std::max(labelImage.cols - 1, 0));

    // Pixels per label; then, for each label, the next place of its pixels.
    std::vector<std::uint32_t> place(labelSlots, 0);
    for (int y = 1; y < labelImage.rows; ++y)
        forEachLabelled(labelImage.ptr<int>(y), 1, labelImage.cols,
                        [&](int, int label) { ++place[static_cast<std::size_t>(label)]; });

    // Where each label's pixels go: regions one after the other in ascending
    // order of roots, each region's labels in ascending order. A root precedes
    // the other labels of its region, so one ascending sweep places them all.
    PixelOrder order;
    std::vector<std::uint32_t> regionPixels(labelSlots, 0);
    for (std::size_t label = 1; label < labelSlots; ++label)
        regionPixels[static_cast<std::size_t>(labelTable[label])] += place[label];
    std::size_t total = 0;
    for (std::size_t label = 1; label < labelSlots; ++label)
        if (static_cast<std::size_t>(labelTable[label]) == label)
        {
            const std::uint32_t size = regionPixels[label];
            regionPixels[label] = static_cast<std::uint32_t>(total); // now the region's next free place
            total += size;
            order.regionEnds.push_back(static_cast<std::uint32_t>(total));
        }
    for (std::size_t label = 1; label < labelSlots; ++label)
    {
        std::uint32_t& next = regionPixels[static_cast<std::size_t>(labelTable[label])];
        const std::uint32_t size = place[label];
        place[label] = next;
        next += size;
    }
    regionPixels = std::vector<std::uint32_t>();
    labelTable = std::vector<int>();

    order.pixels.reserve(total);
    adviseHugePages(order.pixels.data(), total * sizeof(std::uint32_t));
    order.pixels.resize(total);
    for (int y = 1; y < labelImage.rows; ++y)
    {
        const std::uint32_t rowStart = static_cast<std::uint32_t>(y - 1) * width;
        forEachLabelled(labelImage.ptr<int>(y), 1, labelImage.cols, [&](int x, int label) {
            order.pixels[place[static_cast<std::size_t>(label)]++] = rowStart + static_cast<std::uint32_t>(x - 1);
        });
    }
    return order;
}

void writeReport(const PixelOrder& order, int cols, TextBuffer& text)
{
    // "y)," is formatted once per row the pixels enter, within a region and
    // from one region to the next.
    RowTracker rows = makeRowTracker(cols);
    char rowSuffix[16] = {};
    std::size_t rowSuffixBytes = 0;
    std::size_t begin = 0;
    for (std::size_t region = 0; region < order.regionEnds.size(); ++region)
    {
        char* out = textCursor(text);
        std::memcpy(out, kHeading, kHeadingBytes);
        out = writeDecimal(out + kHeadingBytes, static_cast<std::uint32_t>(region));
        *out++ = ' ';
        *out++ = '\n';
        advanceText(text, out);

        const std::size_t end = order.regionEnds[region];
        for (std::size_t j = begin; j < end; ++j)
        {
            const std::uint32_t pixel = order.pixels[j];
            if (enterRow(rows, pixel))
            {
                char* suffixEnd = writeDecimal(rowSuffix, static_cast<std::uint32_t>(rows.y));
                *suffixEnd++ = ')';
                *suffixEnd++ = ',';
                rowSuffixBytes = static_cast<std::size_t>(suffixEnd - rowSuffix);
            }
            out = textCursor(text);
            *out++ = '(';
            out = writeDecimal(out, static_cast<std::uint32_t>(pixel - rows.rowStart + 1));
            *out++ = ',';
            std::memcpy(out, rowSuffix, sizeof rowSuffix);
            advanceText(text, out + rowSuffixBytes);
        }
        begin = end;

        out = textCursor(text);
        *out++ = '\n';
        advanceText(text, out);
    }
}
