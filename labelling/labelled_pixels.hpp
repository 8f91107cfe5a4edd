#pragma once

// Visiting the labelled pixels of a row of labels without a step per
// background pixel, and without a branch per pixel.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Calls visit(x, label) for every x in [begin, end) whose label is not 0, in
// ascending order. Eight labels are tested at a time: long stretches of
// background cost one test each, and within a group only the labelled pixels
// are visited, their positions taken from the bits of a mask.
template <typename Visit>
inline void forEachLabelled(const int* labels, int begin, int end, Visit visit)
{
    int x = begin;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= end; x += 8)
    {
        const __m128i low = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(labels + x)), zero);
        const __m128i high = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(labels + x + 4)), zero);
        // One bit per label byte, set where the label is not 0.
        unsigned mask = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi32(low, high))) & 0xFFFFu;
        while (mask != 0)
        {
            const int i = __builtin_ctz(mask) / 2;
            visit(x + i, labels[x + i]);
            mask &= mask - 1;
            mask &= mask - 1;
        }
    }
#endif
    for (; x < end; ++x)
        if (labels[x] != 0)
            visit(x, labels[x]);
}
