#include "stages.hpp"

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

std::vector<std::uint32_t> threadPixels(cv::Mat& labelImage, int labelCount)
{
    CV_Assert(labelImage.type() == CV_32SC1);
    std::vector<std::uint32_t> firstPixel(static_cast<std::size_t>(labelCount) + 1, kNoPixel);
    if (labelCount == 0)
        return firstPixel;

    // Backwards, so that each pixel is put in front of the later pixels of its
    // label and every chain runs in scan order. Background pixels go through
    // the same steps, without a branch, onto a chain of label 0 that is never
    // read.
    const std::uint32_t width = static_cast<std::uint32_t>(labelImage.cols - 1);
    for (int y = labelImage.rows - 1; y >= 1; --y)
    {
        int* labels = labelImage.ptr<int>(y);
        const std::uint32_t rowStart = static_cast<std::uint32_t>(y - 1) * width;
        for (int x = labelImage.cols - 1; x >= 1; --x)
        {
            const std::size_t label = static_cast<std::size_t>(labels[x]);
            labels[x] = static_cast<int>(firstPixel[label]);
            firstPixel[label] = rowStart + static_cast<std::uint32_t>(x - 1);
        }
    }
    firstPixel[0] = kNoPixel;
    return firstPixel;
}

void writeReport(const cv::Mat& pixelChains, const std::vector<std::uint32_t>& firstPixel,
                 const std::vector<int>& labelTable, TextBuffer& text)
{
    const int labelCount = static_cast<int>(labelTable.size()) - 1;

    // The labels of each region as a list in ascending order, from its root:
    // built downwards, so each label is put in front of the larger ones.
    std::vector<int> nextInRegion(labelTable.size(), 0);
    for (int label = labelCount; label >= 1; --label)
    {
        const int root = labelTable[static_cast<std::size_t>(label)];
        if (root != label)
        {
            nextInRegion[static_cast<std::size_t>(label)] = nextInRegion[static_cast<std::size_t>(root)];
            nextInRegion[static_cast<std::size_t>(root)] = label;
        }
    }

    const std::uint64_t width = static_cast<std::uint64_t>(pixelChains.cols - 1);
    std::uint32_t regionIndex = 0;
    for (int root = 1; root <= labelCount; ++root)
    {
        if (labelTable[static_cast<std::size_t>(root)] != root)
            continue;

        char* out = textCursor(text);
        std::memcpy(out, kHeading, kHeadingBytes);
        out = writeDecimal(out + kHeadingBytes, regionIndex++);
        *out++ = ' ';
        *out++ = '\n';
        advanceText(text, out);

        for (int label = root; label != 0; label = nextInRegion[static_cast<std::size_t>(label)])
        {
            // A chain runs forward through the rows, so "y)," is formatted once
            // per row it enters.
            std::uint64_t rowY = 0;
            std::uint64_t rowStart = 0;
            std::uint64_t rowEnd = 0;
            const int* chainRow = nullptr;
            char rowSuffix[16] = {};
            std::size_t rowSuffixBytes = 0;
            for (std::uint32_t pixel = firstPixel[static_cast<std::size_t>(label)]; pixel != kNoPixel;)
            {
                if (pixel >= rowEnd)
                {
                    // Mostly the next row, where a division would cost more than
                    // the item; a division only for longer jumps.
                    const std::uint64_t y = pixel < rowEnd + width ? rowY + 1 : pixel / width + 1;
                    rowY = y;
                    rowStart = (y - 1) * width;
                    rowEnd = rowStart + width;
                    chainRow = pixelChains.ptr<int>(static_cast<int>(y));
                    char* suffixEnd = writeDecimal(rowSuffix, static_cast<std::uint32_t>(y));
                    *suffixEnd++ = ')';
                    *suffixEnd++ = ',';
                    rowSuffixBytes = static_cast<std::size_t>(suffixEnd - rowSuffix);
                }
                const std::uint32_t x = static_cast<std::uint32_t>(pixel - rowStart) + 1;
                out = textCursor(text);
                *out++ = '(';
                out = writeDecimal(out, x);
                *out++ = ',';
                std::memcpy(out, rowSuffix, sizeof rowSuffix);
                advanceText(text, out + rowSuffixBytes);
                pixel = static_cast<std::uint32_t>(chainRow[x]);
            }
        }

        out = textCursor(text);
        *out++ = '\n';
        advanceText(text, out);
    }
}
