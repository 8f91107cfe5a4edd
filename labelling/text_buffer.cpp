#include "stages.hpp"

#include <cstring>

namespace {

// Large enough that the C library's own buffering is bypassed and each write is
// one system call, small enough to stay in cache.
constexpr std::size_t kChunkBytes = std::size_t(1) << 20;

// "00" "01" ... "99": two digits per table lookup halve the divisions.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int decimalDigits(std::uint32_t v)
{
    int digits = 1;
    for (std::uint64_t limit = 10; digits < 10 && v >= limit; limit *= 10)
        ++digits;
    return digits;
}

} // namespace

TextBuffer makeTextBuffer(std::FILE* file)
{
    return TextBuffer{file, std::vector<char>(kChunkBytes + kMaxItemBytes), 0};
}

void flushText(TextBuffer& text)
{
    if (text.used > 0)
        std::fwrite(text.bytes.data(), 1, text.used, text.file);
    text.used = 0;
}

char* writeDecimal(char* out, std::uint32_t v)
{
    char* const end = out + decimalDigits(v);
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
