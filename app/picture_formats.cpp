/*
 * Judges a picture by bytes at fixed places in its header and decodes no pixels. Two of the
 * functions work on bytes already in memory; the other two fetch what they need through a
 * ByteReader, so the picture need not be held whole. deeperDepth matches a signature first and
 * only then hands TIFF and PNM headers to their helpers, which rely on that match. Nothing is kept
 * between calls, so their order is free. A header too short to judge gives the neutral answer:
 * unknown, "" or true.
 */
#include "picture_formats.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Checks no bounds: the caller makes sure that `at + size` lies within `bytes`, and `size` is at
// most 4. The bytes 01 02 give 258 big-endian and 513 little-endian.
std::uint32_t unsignedAt(const std::string& bytes, std::size_t at, int size, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int k = 0; k < size; ++k)
    {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // fill the higher bits.
        const std::uint32_t byte = static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
        value |= bigEndian ? byte << (8 * (size - 1 - k)) : byte << (8 * k);
    }
    return value;
}

// A TIFF's first picture: its bits per sample and whether they are floating
// point, from the first directory's entries.
std::string tiffDepth(const std::string& head, const ByteReader& read)
{
    const bool big = head[0] == 'M';
    // One read covers the entry count and up to 64 entries of 12 bytes; later entries are not
    // looked at.
    const std::string directory = read(unsignedAt(head, 4, 4, big), 2 + 12 * 64);
    if (directory.size() < 2)
        return "";
    // The file's own count is capped by the whole entries that were read, so a cut directory is
    // not overrun: 30 bytes hold 2 entries, whatever the count claims.
    const std::size_t entries = std::min<std::size_t>(unsignedAt(directory, 0, 2, big), (directory.size() - 2) / 12);
    std::uint32_t bits = 0;
    bool floating = false;
    for (std::size_t k = 0; k < entries; ++k)
    {
        const std::size_t at = 2 + 12 * k;
        const std::uint32_t tag = unsignedAt(directory, at, 2, big);
        const std::uint32_t count = unsignedAt(directory, at + 4, 4, big);
        if (tag == 258) // BitsPerSample, shorts: inline when two or fewer
        {
            if (count <= 2)
                bits = unsignedAt(directory, at + 8, 2, big);
            else
            {
                // Here the field holds an offset to the values. The first sample's depth stands
                // for all, and a short read leaves 0, which reports nothing deeper.
                const std::string values = read(unsignedAt(directory, at + 8, 4, big), 2);
                bits = values.size() == 2 ? unsignedAt(values, 0, 2, big) : 0;
            }
        }
        else if (tag == 339) // SampleFormat: 3 is floating point
        {
            floating = unsignedAt(directory, at + 8, 2, big) == 3;
        }
    }
    if (floating)
        return std::to_string(bits) + "-bit floating-point values";
    return bits > 8 ? std::to_string(bits) + " bits per channel" : "";
}

// A PNM's maximum value, the third number after its magic, comments skipped.
std::string pnmDepth(const std::string& head)
{
    std::size_t at = 2;
    std::uint64_t numbers[3] = {0, 0, 0};
    // "P5\n# x\n640 480\n65535\n" gives 640, 480 and 65535, hence 16 bits. A header that ends
    // before its third number gives "".
    for (int k = 0; k < 3; ++k)
    {
        while (at < head.size() && (std::isspace(static_cast<unsigned char>(head[at])) || head[at] == '#'))
        {
            if (head[at] == '#')
                while (at < head.size() && head[at] != '\n')
                    ++at;
            else
                ++at;
        }
        if (at >= head.size() || !std::isdigit(static_cast<unsigned char>(head[at])))
            return "";
        // Digits stop being taken once the number reaches 1000000, so it stays below 10000000 and
        // cannot overflow.
        for (; at < head.size() && std::isdigit(static_cast<unsigned char>(head[at])) && numbers[k] < 1000000; ++at)
            numbers[k] = 10 * numbers[k] + static_cast<std::uint64_t>(head[at] - '0');
    }
    return numbers[2] > 255 ? "16 bits per channel (values up to " + std::to_string(numbers[2]) + ")" : "";
}

} // namespace

Format formatOf(const std::vector<uchar>& bytes)
{
    const std::size_t size = bytes.size();
    const char* const head = reinterpret_cast<const char*>(bytes.data());
    // The length is passed because some signatures contain zero bytes; testing the size first
    // keeps memcmp off short or empty input.
    auto startsWith = [&](const char* magic, std::size_t length) {
        return size >= length && std::memcmp(head, magic, length) == 0;
    };
    auto space = [&](std::size_t at) { return size > at && std::isspace(static_cast<unsigned char>(head[at])); };
    const bool pnm = size >= 3 && head[0] == 'P' && ((head[1] >= '1' && head[1] <= '7')) && space(2);
    // WebP: a RIFF container, or a bare VP8 or VP8L stream.
    const bool webp = (startsWith("RIFF", 4) && size >= 12 && std::memcmp(head + 8, "WEBP", 4) == 0) ||
                      (size >= 6 && std::memcmp(head + 3, "\x9d\x01\x2a", 3) == 0) || startsWith("\x2f", 1);
    if (startsWith("BM", 2) || startsWith("\x89PNG\r\n\x1a\n", 8) ||
        startsWith("II\x2a\0", 4) || startsWith("MM\0\x2a", 4) || startsWith("II\x2b\0", 4) ||
        startsWith("MM\0\x2b", 4) || startsWith("\0\0\0\x0cjP  \r\n\x87\n", 12) || startsWith("\xff\x4f\xff\x51", 4) ||
        pnm || webp)
        return Format::inMemory;
    const bool pfm = size >= 3 && head[0] == 'P' && (head[1] == 'F' || head[1] == 'f') && space(2);
    // The JPEG reader, given bytes in memory, stops where a cut file ends and
    // leaves the rest of the picture unwritten; from a file it warns and
    // fills it in, as libjpeg does.
    if (startsWith("\xFF\xD8\xFF", 3) || startsWith("\x76\x2f\x31\x01", 4) || startsWith("#?RGBE", 6) || startsWith("#?RADIANCE", 10) ||
        startsWith("\x59\xA6\x6A\x95", 4) || pfm)
        return Format::fromFile;
    return Format::unknown;
}

std::string deeperDepth(const ByteReader& read)
{
    const std::string head = read(0, 512);
    auto startsWith = [&](const char* magic, std::size_t size) {
        return head.size() >= size && head.compare(0, size, magic, size) == 0;
    };
    // Byte 24 is the bit depth: 8 bytes of signature, 8 of chunk header, then 4 each of width and
    // height.
    if (startsWith("\x89PNG\r\n\x1a\n", 8) && head.size() > 24)
        return head[24] == 16 ? "16 bits per channel" : "";
    // strchr also finds the terminating zero, so a zero second byte has to be ruled out
    // separately.
    if (head.size() > 3 && head[0] == 'P' && std::strchr("2356", head[1]) && head[1] != 0)
        return pnmDepth(head);
    if ((startsWith("II*\0", 4) || startsWith("MM\0*", 4)) && head.size() >= 8)
        return tiffDepth(head, read);
    if (startsWith("\x76\x2f\x31\x01", 4))
        return "floating-point values (OpenEXR)";
    if (startsWith("#?RADIANCE", 10) || startsWith("#?RGBE", 6))
        return "floating-point values (Radiance HDR)";
    if (startsWith("PF\n", 3) || startsWith("Pf\n", 3))
        return "32-bit floating-point values";
    return "";
}

bool pngChunksFit(const ByteReader& read, std::uint64_t size)
{
    constexpr std::uint64_t kSignature = 8;
    constexpr std::uint64_t kHeader = 8; // length, type
    constexpr std::uint64_t kChecksum = 4;
    // Small chunks' headers come a block at a time, not a read each.
    constexpr std::size_t kBlock = 4096;
    std::string block;
    std::uint64_t blockStart = 0;
    for (std::uint64_t at = kSignature; at + kHeader <= size;)
    {
        // A header that straddles the block's end is read afresh from its own start: with a block
        // of bytes 8 to 4103, one at 4100 starts a new block.
        if (at < blockStart || at + kHeader > blockStart + block.size())
        {
            blockStart = at;
            block = read(at, kBlock);
            if (block.size() < kHeader)
                return true; // the decoder finds what is wrong
        }
        const std::size_t header = static_cast<std::size_t>(at - blockStart);
        // The sum is 64-bit, so a length near 4 GiB does not wrap. An IHDR at 8 with length 13
        // ends at 33. Each step advances at least 12 bytes, so the walk ends.
        const std::uint64_t end = at + kHeader + unsignedAt(block, header, 4, true) + kChecksum;
        if (end > size)
            return false;
        // Tested after the fit, so an IEND must fit too; bytes behind it are ignored.
        if (block.compare(header + 4, 4, "IEND") == 0)
            return true;
        at = end;
    }
    return true;
}

std::string pngSizeCause(const std::vector<uchar>& bytes)
{
    constexpr std::uint32_t kPngLimit = 1000000;
    const std::string head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 24));
    if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 || head.compare(12, 4, "IHDR") != 0)
        return "";
    const std::uint32_t width = unsignedAt(head, 16, 4, true);
    const std::uint32_t height = unsignedAt(head, 20, 4, true);
    constexpr std::uint32_t kLargestInPng = 0x7fffffff; // beyond it the header is damaged
    // Exactly 1000000 is within the limit. 1200000 x 500 is reported as wider, and so is a picture
    // over the limit both ways.
    if ((width <= kPngLimit && height <= kPngLimit) || width > kLargestInPng || height > kLargestInPng)
        return "";
    return std::to_string(width) + " x " + std::to_string(height) + " pixels: " +
           (width > kPngLimit ? "wider" : "taller") + " than the PNG decoder's limit of " + std::to_string(kPngLimit) +
           " pixels";
}
