#pragma once

// Bit positions in the 64-pixel words that the stages work on.

#include <cstddef>
#include <cstdint>

// The position of the lowest set bit of a word that is not 0.
inline int lowestBit(std::uint64_t bits)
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

// The position of the highest set bit of a word that is not 0.
inline int highestBit(std::uint64_t bits)
{
#if defined(__GNUC__)
    return 63 - __builtin_clzll(bits);
#else
    int i = 63;
    for (; !(bits >> 63); bits <<= 1)
        --i;
    return i;
#endif
}

// The count of set bits of a word.
inline int bitCount(std::uint64_t bits)
{
#if defined(__GNUC__)
    return __builtin_popcountll(bits);
#else
    int n = 0;
    for (; bits != 0; bits &= bits - 1)
        ++n;
    return n;
#endif
}

// The count of set bits of `count` words: a row's segments or pixels, a
// whole array's.
inline std::size_t bitCount(const std::uint64_t* words, std::size_t count)
{
    std::size_t n = 0;
    for (std::size_t w = 0; w < count; ++w)
        n += static_cast<std::size_t>(bitCount(words[w]));
    return n;
}
