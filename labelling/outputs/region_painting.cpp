#include "outputs/region_painting.hpp"

#include "common/bits.hpp"
#include "outputs/colour_generator.hpp"
#include "common/page_memory.hpp"

#include <algorithm>
#include <cstdint>

namespace {

// A root's entry keeps its region's colour, packed in the low 24 bits and
// marked by the top two bits, so it still reads as a root (isRootEntry) and
// never as kDroppedRoot: an array of colours would cost a word per label in
// fresh memory.
inline int paintedRoot(std::uint32_t colour)
{
    return static_cast<int>(colour | 0xC0000000u);
}

inline std::uint32_t colourOf(int rootEntry)
{
    return static_cast<std::uint32_t>(rootEntry) & 0xFFFFFFu;
}

// Every region's colour into its root's entry, in ascending order of roots,
// which is report order: a region's first pixel in scan order starts its
// root, and labels start in ascending order.
void drawColours(LabelTable& table)
{
    ColourGenerator generator = makeColourGenerator();
    int* const entries = table.entries.get();
    for (int label = 1; label < table.count; ++label)
        if (isRootEntry(entries[label]) && entries[label] != kDroppedRoot)
            entries[label] = paintedRoot(nextColour(generator));
}

// A segment of a dropped region: its pixels keep the picture's colours.
constexpr std::uint32_t kUnpainted = 0xFF000000u;

// Paints the scanned rows in the colours kept in the table; with kDropped,
// not the regions left out, at the cost of a test per pixel.
template <bool kDropped>
void paintRows(const LabelledSegments& labelled, const LabelTable& table, cv::Mat& colour,
               Buffer<std::uint32_t>& segmentColours)
{
    const std::size_t wordCount = labelled.wordsPerRow;
    const std::size_t rows = bitRows(labelled);
    const int* label = labelled.labels.data();
    for (std::size_t y = static_cast<std::size_t>(labelled.firstRow); y < rows; ++y)
    {
        const std::uint64_t* const rowBits = labelled.foreground.data() + y * wordCount;
        const std::uint64_t* const rowStarts = labelled.segmentStarts.data() + y * wordCount;
        const std::size_t segments = bitCount(rowStarts, wordCount);
        for (std::size_t k = 0; k < segments; ++k, ++label)
        {
            const int entry = table.entries[static_cast<std::size_t>(rootOf(table, *label))];
            segmentColours[k] = kDropped && entry == kDroppedRoot ? kUnpainted : colourOf(entry);
        }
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
                if (kDropped && bgr == kUnpainted)
                    continue;
                uchar* const pixel = row + 3 * (64 * w + static_cast<std::size_t>(i));
                pixel[0] = static_cast<uchar>(bgr);
                pixel[1] = static_cast<uchar>(bgr >> 8);
                pixel[2] = static_cast<uchar>(bgr >> 16);
            }
        }
    }
}

} // namespace

Painting preparePainting(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour)
{
    CV_Assert(colour.type() == CV_8UC3);
    // As many colours as the raster pass allows labels in a row.
    const std::size_t rowSegments = (2 * static_cast<std::size_t>(std::max(labelled.cols, 1)) + 2) / 3;
    return Painting{&labelled, &table, &colour, Buffer<std::uint32_t>(rowSegments), false};
}

void paint(Painting& painting)
{
    drawColours(*painting.table);
    if (painting.anyDropped)
        paintRows<true>(*painting.labelled, *painting.table, *painting.colour, painting.segmentColours);
    else
        paintRows<false>(*painting.labelled, *painting.table, *painting.colour, painting.segmentColours);
}

void paintRegions(const LabelledSegments& labelled, LabelTable& table, cv::Mat& colour)
{
    Painting painting = preparePainting(labelled, table, colour);
    paint(painting);
}
