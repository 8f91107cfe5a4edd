#include "huge_pages.hpp"
#include "stages.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The neighbours of the pixel x being labelled, in the row above (u, a) and in
// its own row (l); rows and columns before the scanned window count as
// background:
//
//     +---+---+
//     | a | u |    u: upper (x, y - 1)    a: upper-left (x - 1, y - 1)
//     +---+---+
//     | l | x |    l: left (x - 1, y)
//     +---+---+
//
// Only l and u join x (4-connectivity). a is read only to know that l and u are
// already joined through it.
//
// A pixel gets the smaller of the roots of l and u; when both exist and differ,
// the larger root is linked to the smaller, so every root is the smallest label
// of its region. Only two kinds of pixel change the current root, the events:
// the first pixel of a run (l background), and a pixel whose u starts a run
// above (l and u foreground, a background: u may belong to another tree).

// Room that a span write may overrun at the end of a row.
constexpr int kSpanHead = 8;

// Changes in a word of 64 pixels above which the word is labelled pixel by
// pixel. Random noise of any density stays well below: about 36 at most.
constexpr int kDenseChanges = 48;

// The label table while a row is labelled: entries 0 to count - 1 are in use,
// and there is room for every label the row can start.
struct TableView
{
    int* entries;
    int count;
};

int findRoot(TableView& table, int label)
{
    // Path halving: each visited entry skips to its grandparent, which keeps the
    // chains short without a second walk.
    while (table.entries[label] != label)
    {
        table.entries[label] = table.entries[table.entries[label]];
        label = table.entries[label];
    }
    return label;
}

// The root of a run starting at x: the root of u, or a new label.
int startRun(TableView& table, const int* labelsUp, int x, bool upForeground)
{
    if (upForeground)
        return findRoot(table, labelsUp[x]);
    table.entries[table.count] = table.count;
    return table.count++;
}

// Joins the tree of the upper label to the current root; returns the root of
// both, the smaller one.
int joinUp(TableView& table, int upLabel, int root)
{
    const int upRoot = findRoot(table, upLabel);
    if (upRoot < root)
    {
        table.entries[root] = upRoot;
        return upRoot;
    }
    if (upRoot > root)
        table.entries[upRoot] = root;
    return root;
}

int popCount(std::uint64_t bits)
{
    // The SWAR count: no instruction that every x86-64 lacks, no library call.
    bits = bits - ((bits >> 1) & 0x5555555555555555u);
    bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
    bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((bits * 0x0101010101010101u) >> 56);
}

int lowestBit(std::uint64_t bits)
{
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    int i = 0;
    for (; !(bits & 1); bits >>= 1)
        ++i;
    return i;
#endif
}

// Bit x of the row's words is set when grey[x] is foreground; bit 0 (column 0,
// outside the scanned window) is always clear. Sixteen pixels per compare.
void foregroundBits(const uchar* grey, int cols, std::uint64_t* words)
{
    const int wordCount = (cols + 63) / 64;
    for (int w = 0; w < wordCount; ++w)
    {
        const int begin = 64 * w;
        const int end = std::min(begin + 64, cols);
        std::uint64_t bits = 0;
        int x = begin;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (; x + 16 <= end; x += 16)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
            const unsigned background = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(pixels, zero)));
            bits |= std::uint64_t(~background & 0xFFFFu) << (x - begin);
        }
#endif
        for (; x < end; ++x)
            bits |= std::uint64_t(grey[x] != 0) << (x - begin);
        words[w] = bits;
    }
    words[0] &= ~std::uint64_t(1);
}

// Starts a span of equal labels at `at`: the first kSpanHead labels in fixed
// stores that need no loop (the next span, or the padding, takes any overrun).
void startSpan(int* at, int value)
{
    for (int k = 0; k < kSpanHead; ++k)
        at[k] = value;
}

// Ends the span that began at spanStart before `end`, when it is longer than
// its head.
void finishSpan(int* labels, int spanStart, int end, int value)
{
    if (end - spanStart > kSpanHead)
        std::fill(labels + spanStart + kSpanHead, labels + end, value);
}

// Labels one row. The events, and the ends of runs, are found 64 pixels at a
// time; between two of them all labels are equal and are written as one span,
// so most pixels cost no branch of their own.
void labelRow(const std::uint64_t* rowBits, const std::uint64_t* upBits, int cols, int* labels,
              const int* labelsUp, TableView& table)
{
    const int wordCount = (cols + 63) / 64;
    std::uint64_t leftCarry = 0;
    std::uint64_t upLeftCarry = 0;
    int root = 0;
    int spanStart = 0; // column 0 is background
    int spanValue = 0;
    startSpan(labels, 0);
    for (int w = 0; w < wordCount; ++w)
    {
        const int base = 64 * w;
        const int valid = std::min(64, cols - base);
        const std::uint64_t p = rowBits[w];
        const std::uint64_t u = upBits[w];
        const std::uint64_t l = (p << 1) | leftCarry;
        const std::uint64_t a = (u << 1) | upLeftCarry;
        leftCarry = p >> 63;
        upLeftCarry = u >> 63;
        const std::uint64_t inRow = valid == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << valid) - 1;
        const std::uint64_t starts = p & ~l;
        const std::uint64_t joins = p & l & u & ~a;
        const std::uint64_t ends = ~p & l & inRow;
        const std::uint64_t changes = starts | joins | ends;

        // Where nearly every pixel is a change (checkerboards, stripes one pixel
        // wide), spans cost more than they save: such words are cleared, and
        // their foreground pixels labelled one by one.
        if (popCount(changes) > kDenseChanges)
        {
            finishSpan(labels, spanStart, base, spanValue);
            std::fill(labels + base, labels + base + valid, 0);
            for (std::uint64_t rest = p & inRow; rest != 0; rest &= rest - 1)
            {
                const int i = lowestBit(rest);
                const std::uint64_t bit = std::uint64_t(1) << i;
                if (!(l & bit))
                    root = startRun(table, labelsUp, base + i, (u & bit) != 0);
                else if (u & ~a & bit)
                    root = joinUp(table, labelsUp[base + i], root);
                labels[base + i] = root;
            }
            spanStart = base + valid;
            spanValue = ((p >> (valid - 1)) & 1) ? root : 0;
            startSpan(labels + spanStart, spanValue);
            continue;
        }

        for (std::uint64_t rest = changes; rest != 0; rest &= rest - 1)
        {
            const int i = lowestBit(rest);
            const int x = base + i;
            const std::uint64_t bit = std::uint64_t(1) << i;
            int value = 0;
            if (!(ends & bit))
            {
                root = (starts & bit) ? startRun(table, labelsUp, x, (u & bit) != 0)
                                      : joinUp(table, labelsUp[x], root);
                value = root;
            }
            finishSpan(labels, spanStart, x, spanValue);
            startSpan(labels + x, value);
            spanStart = x;
            spanValue = value;
        }
    }
    finishSpan(labels, spanStart, cols, spanValue);
}

} // namespace

int rasterPass(const cv::Mat& grey, cv::Mat& labelImage, std::vector<int>& labelTable, TextBuffer& text)
{
    CV_Assert(grey.type() == CV_8UC1);
    const int rows = grey.rows;
    const int cols = grey.cols;

    // A label starts only where l and u are both background, so no two starts
    // are neighbours: at most every other pixel of the window starts one. Checked
    // before anything is written, so a refused picture leaves no partial output.
    const std::int64_t window = std::int64_t(std::max(rows - 1, 0)) * std::max(cols - 1, 0);
    const std::int64_t labelBound = (window + 1) / 2;
    if (labelBound > std::numeric_limits<std::int32_t>::max())
        throw std::length_error("labelRegions: a " + std::to_string(cols) + " x " + std::to_string(rows) +
                                " picture can hold " + std::to_string(labelBound) +
                                " regions, more than a 32-bit label counts");

    // Room for every label the picture can start, reserved but not touched:
    // the table never moves, and only the entries in use take memory.
    labelTable.clear();
    labelTable.reserve(static_cast<std::size_t>(labelBound) + 1);
    labelTable.push_back(0); // label 0: background
    adviseHugePages(labelTable.data(), labelTable.capacity() * sizeof(int));
    if (grey.empty())
    {
        labelImage.create(rows, cols, CV_32SC1);
        return 0;
    }
    // Span writes run up to kSpanHead labels past a row's end: the row below
    // takes them, and the last row has padding rows after it.
    const int paddingRows = (kSpanHead + cols - 1) / cols;
    cv::Mat storage(rows + paddingRows, cols, CV_32SC1);
    adviseHugePages(storage.data, storage.total() * sizeof(int));
    labelImage = storage.rowRange(0, rows);
    labelImage.row(0).setTo(0);

    const std::size_t wordCount = static_cast<std::size_t>((cols + 63) / 64);
    std::vector<std::uint64_t> rowBits(wordCount);
    std::vector<std::uint64_t> upBits(wordCount, 0); // row 0 counts as background
    // A row starts at most one label per two columns; the table is kept that
    // far ahead of the labels in use.
    const std::size_t rowLabelBound = static_cast<std::size_t>(cols / 2 + 1);
    TableView table{labelTable.data(), 1};
    for (int y = 1; y < rows; ++y)
    {
        advanceText(text, writeDecimal(textCursor(text), static_cast<std::uint32_t>(y)));
        foregroundBits(grey.ptr(y), cols, rowBits.data());
        const std::size_t needed = std::min(static_cast<std::size_t>(table.count) + rowLabelBound,
                                            labelTable.capacity());
        if (labelTable.size() < needed)
            labelTable.resize(needed);
        table.entries = labelTable.data();
        labelRow(rowBits.data(), upBits.data(), cols, labelImage.ptr<int>(y), labelImage.ptr<int>(y - 1), table);
        std::swap(rowBits, upBits);
    }
    labelTable.resize(static_cast<std::size_t>(table.count));
    return static_cast<int>(labelTable.size()) - 1;
}

void resolveLabels(std::vector<int>& labelTable)
{
    // Every entry points to a smaller label, whose entry is already its root.
    for (std::size_t label = 1; label < labelTable.size(); ++label)
        labelTable[label] = labelTable[static_cast<std::size_t>(labelTable[label])];
}
