#pragma once

// What a picture's first bytes tell: whether the image library reads its
// format, and from memory or only from a file; how deep its values are;
// whether a PNG's chunks fit the file.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The formats the image library reads, by the signatures its readers check,
// and whether a reader takes bytes in memory or only a file.
enum class Format
{
    unknown,
    inMemory,
    fromFile
};

Format formatOf(const std::vector<uchar>& bytes);

// The longest signature above: enough bytes to tell a stream's format.
constexpr std::size_t kSignatureBytes = 12;

// Reads up to `size` bytes at `offset` of the picture's bytes.
using ByteReader = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// What a picture holds beyond 8 bits per channel, by its header: PNG, PNM,
// TIFF and the floating-point formats; "" for 8 bits or a header not known.
std::string deeperDepth(const ByteReader& read);

// libpng takes a chunk's length from its header and clears that much memory
// before it reads the chunk: 2 GiB for a PNG of a few hundred bytes. A chunk
// that claims more than the file holds after it ends in a read error anyway,
// so such a file is refused before the decoder sees it: false for one.
bool pngChunksFit(const ByteReader& read, std::uint64_t size);

// libpng refuses a picture wider or taller than a million pixels before the
// image library sees its size: why a PNG that failed did, or "".
std::string pngSizeCause(const std::vector<uchar>& bytes);
