#pragma once

// The first step of the scan: which pixels of a grey row are foreground, as
// bits of 64-pixel words, the form every later stage reads.

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Which pixels are foreground.
struct Foreground
{
    int threshold;   // grey above it
    bool invert;     // at or below it instead
    bool columnZero; // column 0 labelled too
};

// Bit x of the row's words is set when grey[x] is foreground: above the
// threshold, or with `invert` at or below it. Bit 0 (column 0) is cleared
// unless it is labelled. Sixteen pixels per compare: a saturating subtraction
// of the threshold leaves 0 exactly where a pixel is at or below it.
// Inline: called once per row, it is measurably faster where the pass can
// see it (about a tenth of the pass on one-pixel stripes).
inline void foregroundBits(const uchar* grey, int cols, std::uint64_t* words, const Foreground& rule)
{
    const int wordCount = (cols + 63) / 64;
    const std::uint64_t flip = rule.invert ? ~std::uint64_t(0) : 0;
    for (int w = 0; w < wordCount; ++w)
    {
        const int begin = 64 * w;
        const int end = std::min(begin + 64, cols);
        std::uint64_t bits = 0;
        int x = begin;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        const __m128i threshold = _mm_set1_epi8(static_cast<char>(rule.threshold));
        for (; x + 16 <= end; x += 16)
        {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
            const __m128i above = _mm_subs_epu8(pixels, threshold);
            const unsigned background = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(above, zero)));
            bits |= std::uint64_t(~background & 0xFFFFu) << (x - begin);
        }
#endif
        for (; x < end; ++x)
            bits |= std::uint64_t(grey[x] > rule.threshold) << (x - begin);
        // Inverted, the bits past the row's end must stay clear.
        const std::uint64_t inRow = end - begin == 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << (end - begin)) - 1;
        words[w] = (bits ^ flip) & inRow;
    }
    if (!rule.columnZero)
        words[0] &= ~std::uint64_t(1);
}
