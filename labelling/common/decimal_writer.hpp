#pragma once

// Decimal numbers written into a caller's buffer, for the report.

#include <cstdint>
#include <cstring>

// "00" "01" ... "99": two digits per table lookup halve the divisions.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes v in decimal at out and returns the end; no terminator. Inline: it is
// called for every pixel of the report.
inline char* writeDecimal(char* out, std::uint32_t v)
{
    int digits = 1;
    for (std::uint64_t limit = 10; digits < 10 && v >= limit; limit *= 10)
        ++digits;
    char* const end = out + digits;
    char* p = end;
    while (v >= 100)
    {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10)
    {
        p -= 2;
        std::memcpy(p, kDigitPairs + 2 * v, 2);
    }
    else
    {
        *--p = static_cast<char>('0' + v);
    }
    return end;
}

// The same for 64 bits, for counts that may pass 2^32: as 32 bits below it.
inline char* writeDecimal64(char* out, std::uint64_t v)
{
    if (v <= 0xFFFFFFFFu)
        return writeDecimal(out, static_cast<std::uint32_t>(v));
    // The low nine digits in full, zeros included, after the rest.
    constexpr std::uint64_t kBillion = 1000000000;
    out = writeDecimal64(out, v / kBillion);
    std::uint32_t low = static_cast<std::uint32_t>(v % kBillion);
    for (int k = 8; k >= 0; --k, low /= 10)
        out[k] = static_cast<char>('0' + low % 10);
    return out + 9;
}
