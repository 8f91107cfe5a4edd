#include "picture_loading.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <functional>
#include <limits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>


#include "descriptors.hpp"

#ifndef _WIN32
#include <dirent.h>
#endif

#ifdef _WIN32
#define O_WRONLY _O_WRONLY
#define O_RDONLY _O_RDONLY
#define fstat _fstat
#define stat _stat
#endif

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
constexpr int kOpenFlags = _O_BINARY | _O_NOINHERIT;
constexpr char kTemporaryFolder[] = "%TEMP%";
#else
constexpr char kNullDevice[] = "/dev/null";
constexpr int kOpenFlags = O_CLOEXEC;
constexpr char kTemporaryFolder[] = "/tmp";
#endif

// Where the decoders' messages go while the picture loads: a pipe, read on a
// thread of its own into a block taken up front, so that nothing depends on a
// writable temporary folder. Without a pipe or a thread they go to the null
// device.
constexpr std::size_t kHeldMessageBytes = std::size_t(64) << 10;

struct LoadingMessages
{
    int savedStderr = -1;
    int readEnd = -1;
    std::vector<char> bytes;
    std::size_t kept = 0;
    std::size_t dropped = 0; // beyond the block: counted, not kept
    std::thread reader;
};

int makePipe(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 4096, _O_BINARY);
#else
    return pipe(ends);
#endif
}

void readMessages(LoadingMessages& held)
{
    char chunk[4096];
    for (;;)
    {
        const auto n = descriptors::read(held.readEnd, chunk, sizeof chunk);
        if (n <= 0)
            return;
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = held.bytes.size() - held.kept;
        const std::size_t keep = got < room ? got : room;
        std::memcpy(held.bytes.data() + held.kept, chunk, keep);
        held.kept += keep;
        held.dropped += got - keep;
    }
}

void holdStderr(LoadingMessages& held)
{
    std::fflush(stderr);
    held.savedStderr = descriptors::dup(2);
    int ends[2];
    if (held.savedStderr >= 0 && makePipe(ends) == 0)
    {
        held.readEnd = ends[0];
        try
        {
            held.bytes.resize(kHeldMessageBytes);
            held.reader = std::thread(readMessages, std::ref(held));
        }
        catch (const std::bad_alloc&)
        {
        }
        catch (const std::system_error&)
        {
        }
        if (held.reader.joinable())
        {
            descriptors::dup2(ends[1], 2);
        }
        else
        {
            descriptors::close(held.readEnd);
            held.readEnd = -1;
        }
        descriptors::close(ends[1]);
    }
    if (held.readEnd < 0 && held.savedStderr >= 0)
    {
        const int nothing = descriptors::open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
        {
            descriptors::dup2(nothing, 2);
            descriptors::close(nothing);
        }
    }
}

// Gives standard error back; what the decoders said stays in `held`.
void releaseStderr(LoadingMessages& held)
{
    std::fflush(stderr);
    if (held.savedStderr < 0)
        return;
    // The last write end closes here, which ends the reader.
    descriptors::dup2(held.savedStderr, 2);
    descriptors::close(held.savedStderr);
    if (held.readEnd < 0)
        return;
    held.reader.join();
    descriptors::close(held.readEnd);
}

// The image library's limits: its defaults, or what its settings say.
std::uint64_t librarySetting(const char* name, std::uint64_t fallback)
{
    const char* const setting = std::getenv(name);
    if (!setting || !*setting)
        return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(setting, &end, 10);
    return *end == '\0' ? value : fallback;
}

std::uint64_t pixelLimit()
{
    return librarySetting("OPENCV_IO_MAX_IMAGE_PIXELS", std::uint64_t(1) << 30);
}

// The most bytes a picture within the pixel limit can take: four channels of
// 64-bit samples, the deepest any reader here knows, and room for what its
// file holds beside the pixels (profiles, metadata). A stream that goes on
// beyond it is no picture this program can load, and reading it would only
// spend memory.
constexpr std::uint64_t kBytesPerPixelAtMost = 32;
constexpr std::uint64_t kBytesBesidePixels = std::uint64_t(16) << 20;

std::uint64_t byteLimit()
{
    const std::uint64_t pixels = pixelLimit();
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return pixels > (most - kBytesBesidePixels) / kBytesPerPixelAtMost
               ? most
               : pixels * kBytesPerPixelAtMost + kBytesBesidePixels;
}

std::string tooLongCause()
{
    return "longer than any picture within the image library's limit of " + std::to_string(pixelLimit()) +
           " pixels can be (the setting OPENCV_IO_MAX_IMAGE_PIXELS raises it)";
}

// The formats the image library reads, by the signatures its readers check,
// and whether a reader takes bytes in memory or only a file.
enum class Format
{
    unknown,
    inMemory,
    fromFile
};

Format formatOf(const std::vector<uchar>& bytes)
{
    const std::size_t size = bytes.size();
    const char* const head = reinterpret_cast<const char*>(bytes.data());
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

// The longest signature above: enough bytes to tell a stream's format.
constexpr std::size_t kSignatureBytes = 12;

constexpr char kNotAPicture[] = "not a picture it can read (a format it does not know, or a damaged file)";

// Where the picture comes from, open once: what the format's check saw is
// what the decoder decodes, whatever happens to the file's name meanwhile.
struct Source
{
    std::string path;
    bool fromStandardInput = false;
    int descriptor = -1;
    bool regularFile = false;
    // How the decoder opens this very file, when it is one: through the open
    // descriptor on Linux, by its name on Windows, where the name cannot be
    // renamed over while it is open. Then only its head is read here, and
    // the picture is decoded from the file; else (a stream) all its bytes.
    std::string ownPath;
    std::vector<uchar> bytes;
};

struct ClosedOnExit
{
    const Source& source;
    ~ClosedOnExit()
    {
        if (source.descriptor >= 0 && !source.fromStandardInput)
            descriptors::close(source.descriptor);
    }
};

std::string errnoCause()
{
    if (errno == ENOENT)
        return "no such file";
    if (errno == EACCES)
        return "permission denied";
    return std::strerror(errno);
}

// Opens the file, or takes standard input; "" or why not. A FIFO's open
// waits for its writer, as any program's does.
std::string openSource(Source& source)
{
    if (source.fromStandardInput)
    {
        source.descriptor = 0;
#ifdef _WIN32
        _setmode(0, _O_BINARY);
#endif
    }
    else
    {
        source.descriptor = descriptors::open(source.path.c_str(), O_RDONLY | kOpenFlags);
        if (source.descriptor < 0)
            return errnoCause();
    }
    struct stat status;
    if (fstat(source.descriptor, &status) != 0)
        return source.fromStandardInput ? std::string("could not be read: ") + std::strerror(errno) : errnoCause();
    if (S_ISDIR(status.st_mode))
        return "a directory, not a picture";
    source.regularFile = S_ISREG(status.st_mode);
    if (source.regularFile && static_cast<std::uint64_t>(status.st_size) > byteLimit())
        return tooLongCause();
    if (!source.regularFile)
        return "";
#ifdef _WIN32
    if (!source.fromStandardInput)
        source.ownPath = source.path;
#else
    // Standard input read from where it stands, which its own path would not.
    const std::string own = "/proc/self/fd/" + std::to_string(source.descriptor);
    struct stat reached;
    if ((!source.fromStandardInput || lseek(source.descriptor, 0, SEEK_CUR) == 0) && stat(own.c_str(), &reached) == 0)
        source.ownPath = own;
#endif
    // A byte more than the file holds, so that the read which finds its end
    // needs no larger buffer.
    if (source.ownPath.empty())
        source.bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
    return "";
}

// The most of a header any check here reads at its start.
constexpr std::size_t kHeadBytes = 512;

// Reads the source (a file the decoder opens itself only as far as its
// head), in large reads, refusing at once one whose first bytes are no
// format the image library reads, and a stream that goes on beyond any
// picture within its limit; "" or why it gave no picture.
std::string readSource(Source& source)
{
    // Of a file the decoder opens itself, only the head.
    const std::uint64_t limit = source.ownPath.empty() ? byteLimit() : kHeadBytes - 1;
    // A pipe's capacity: what one read of a stream brings at most, and all
    // that a small picture on standard input needs; the buffer grows from it
    // in the vector's own steps.
    constexpr std::size_t kChunk = std::size_t(64) << 10;
    constexpr std::size_t kLongestRead = std::size_t(1) << 30; // what one read() takes on every system
    bool formatKnown = false;
    std::vector<uchar>& bytes = source.bytes;
    for (;;)
    {
        const std::size_t had = bytes.size();
        // What the buffer holds already, else a chunk more, which the vector
        // grows to in its own steps.
        const std::size_t want = std::min(bytes.capacity() > had ? bytes.capacity() - had : kChunk, kLongestRead);
        bytes.resize(had + std::min<std::uint64_t>(want, limit + 1 - had));
        const auto n = descriptors::read(source.descriptor, bytes.data() + had, static_cast<unsigned>(bytes.size() - had));
        if (n < 0 && errno == EINTR)
        {
            bytes.resize(had);
            continue;
        }
        bytes.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n < 0)
            return std::string("could not be read: ") + std::strerror(errno);
        if (!formatKnown && (n == 0 || bytes.size() >= kSignatureBytes))
        {
            if (formatOf(bytes) == Format::unknown)
                return kNotAPicture;
            formatKnown = true;
        }
        if (n == 0 || (!source.ownPath.empty() && bytes.size() == kHeadBytes))
            return "";
        if (bytes.size() > limit)
            return tooLongCause();
    }
}
// Reads up to `size` bytes at `offset` of the picture's bytes.
using ByteReader = std::function<std::string(std::uint64_t offset, std::size_t size)>;

std::uint32_t unsignedAt(const std::string& bytes, std::size_t at, int size, bool bigEndian)
{
    std::uint32_t value = 0;
    for (int k = 0; k < size; ++k)
    {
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
    const std::string directory = read(unsignedAt(head, 4, 4, big), 2 + 12 * 64);
    if (directory.size() < 2)
        return "";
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
        for (; at < head.size() && std::isdigit(static_cast<unsigned char>(head[at])) && numbers[k] < 1000000; ++at)
            numbers[k] = 10 * numbers[k] + static_cast<std::uint64_t>(head[at] - '0');
    }
    return numbers[2] > 255 ? "16 bits per channel (values up to " + std::to_string(numbers[2]) + ")" : "";
}

// What a picture holds beyond 8 bits per channel, by its header: PNG, PNM,
// TIFF and the floating-point formats; "" for 8 bits or a header not known.
std::string deeperDepth(const ByteReader& read)
{
    const std::string head = read(0, 512);
    auto startsWith = [&](const char* magic, std::size_t size) {
        return head.size() >= size && head.compare(0, size, magic, size) == 0;
    };
    if (startsWith("\x89PNG\r\n\x1a\n", 8) && head.size() > 24)
        return head[24] == 16 ? "16 bits per channel" : "";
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

// The picture's bytes as the decoder sees them: those read, or the file.
ByteReader sourceReader(const Source& source)
{
    if (source.ownPath.empty())
        return [&source](std::uint64_t offset, std::size_t size) {
            const std::vector<uchar>& bytes = source.bytes;
            if (offset >= bytes.size())
                return std::string();
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - static_cast<std::size_t>(offset));
            return std::string(reinterpret_cast<const char*>(bytes.data()) + offset, n);
        };
    return [&source](std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        std::size_t got = 0;
#ifdef _WIN32
        if (_lseeki64(source.descriptor, static_cast<__int64>(offset), SEEK_SET) < 0)
            return std::string();
#endif
        while (got < size)
        {
#ifdef _WIN32
            const auto n = descriptors::read(source.descriptor, &bytes[got], static_cast<unsigned>(size - got));
#else
            const auto n = pread(source.descriptor, &bytes[got], size - got, static_cast<off_t>(offset + got));
#endif
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    };
}

std::uint64_t sourceSize(const Source& source)
{
    struct stat status;
    if (source.ownPath.empty() || fstat(source.descriptor, &status) != 0)
        return source.bytes.size();
    return static_cast<std::uint64_t>(status.st_size);
}

// libpng takes a chunk's length from its header and clears that much memory
// before it reads the chunk: 2 GiB for a PNG of a few hundred bytes. A chunk
// that claims more than the file holds after it ends in a read error anyway,
// so such a file is refused before the decoder sees it.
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
        if (at < blockStart || at + kHeader > blockStart + block.size())
        {
            blockStart = at;
            block = read(at, kBlock);
            if (block.size() < kHeader)
                return true; // the decoder finds what is wrong
        }
        const std::size_t header = static_cast<std::size_t>(at - blockStart);
        const std::uint64_t end = at + kHeader + unsignedAt(block, header, 4, true) + kChecksum;
        if (end > size)
            return false;
        if (block.compare(header + 4, 4, "IEND") == 0)
            return true;
        at = end;
    }
    return true;
}

// A stream whose format is read only from a file: decoded from a temporary
// copy that goes on every outcome. The path is empty, with the cause, when
// no copy could be made.
struct FileDecoding
{
    std::string path;
    std::string temporary;
    std::string cause;
    ~FileDecoding()
    {
        if (temporary.empty() || std::remove(temporary.c_str()) == 0)
            return;
#ifdef _WIN32
        // A reader that throws may leave its stream on the copy open (OpenCV's
        // HDR reader does), and Windows removes no open file: the streams the
        // decoders left are closed first. None of the program's own is open
        // while a picture loads.
        _fcloseall();
        std::remove(temporary.c_str());
#endif
    }
};

void prepareFileDecoding(const Source& source, FileDecoding& file)
{
    file.temporary = cv::tempfile();
    std::FILE* const copy = file.temporary.empty() ? nullptr : std::fopen(file.temporary.c_str(), "wb");
    const int why = errno;
    if (!copy)
    {
        const char* const folder = std::getenv("OPENCV_TEMP_PATH");
        file.cause = std::string("its format is decoded from a file, and no temporary copy could be made in ") +
                     (folder ? folder : kTemporaryFolder) + ": " + std::strerror(why);
        return;
    }
    const bool written = std::fwrite(source.bytes.data(), 1, source.bytes.size(), copy) == source.bytes.size();
    if (std::fclose(copy) != 0 || !written)
        file.cause = "its format is decoded from a file, and the temporary copy could not be written: " +
                     std::string(std::strerror(errno));
    else
        file.path = file.temporary;
}

// The decoding's failure as the exception says it: the library's limits, or
// memory; "" for anything else.
std::string decodingCause(const cv::Exception& e)
{
    if (e.code == cv::Error::StsNoMem)
        return "out of memory while loading it";
    if (e.err.find("CV_IO_MAX_IMAGE_PIXELS") != std::string::npos)
        return "larger than the image library's limit of " + std::to_string(pixelLimit()) +
               " pixels (the setting OPENCV_IO_MAX_IMAGE_PIXELS raises it)";
    if (e.err.find("CV_IO_MAX_IMAGE_WIDTH") != std::string::npos)
        return "wider than the image library's limit of " +
               std::to_string(librarySetting("OPENCV_IO_MAX_IMAGE_WIDTH", std::uint64_t(1) << 20)) +
               " pixels (the setting OPENCV_IO_MAX_IMAGE_WIDTH raises it)";
    if (e.err.find("CV_IO_MAX_IMAGE_HEIGHT") != std::string::npos)
        return "taller than the image library's limit of " +
               std::to_string(librarySetting("OPENCV_IO_MAX_IMAGE_HEIGHT", std::uint64_t(1) << 20)) +
               " pixels (the setting OPENCV_IO_MAX_IMAGE_HEIGHT raises it)";
    return "";
}

// libpng refuses a picture wider or taller than a million pixels before the
// image library sees its size: a PNG that failed so says it.
std::string pngSizeCause(const std::vector<uchar>& bytes)
{
    constexpr std::uint32_t kPngLimit = 1000000;
    const std::string head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 24));
    if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) != 0 || head.compare(12, 4, "IHDR") != 0)
        return "";
    const std::uint32_t width = unsignedAt(head, 16, 4, true);
    const std::uint32_t height = unsignedAt(head, 20, 4, true);
    constexpr std::uint32_t kLargestInPng = 0x7fffffff; // beyond it the header is damaged
    if ((width <= kPngLimit && height <= kPngLimit) || width > kLargestInPng || height > kLargestInPng)
        return "";
    return std::to_string(width) + " x " + std::to_string(height) + " pixels: " +
           (width > kPngLimit ? "wider" : "taller") + " than the PNG decoder's limit of " + std::to_string(kPngLimit) +
           " pixels";
}

// Some readers leave their file open when they fail (OpenCV's Radiance HDR
// reader does): over many pictures in one run the descriptors would run out,
// and every later picture would fail. What a decoding leaves open is closed
// once it returns; the program itself opens nothing meanwhile.
struct LeftOpenClosed
{
#ifdef _WIN32
    ~LeftOpenClosed()
    {
        // The readers' streams: none of the program's own is open.
        _fcloseall();
    }
#else
    std::vector<int> before = openDescriptors();
    ~LeftOpenClosed()
    {
        for (const int descriptor : openDescriptors())
            if (!std::binary_search(before.begin(), before.end(), descriptor))
                descriptors::close(descriptor);
    }
    // The descriptors open now, in ascending order; none where /proc is not.
    static std::vector<int> openDescriptors()
    {
        std::vector<int> open;
        DIR* const folder = opendir("/proc/self/fd");
        if (!folder)
            return open;
        const int listing = dirfd(folder);
        while (const dirent* entry = readdir(folder))
        {
            const int descriptor = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && descriptor != listing)
                open.push_back(descriptor);
        }
        closedir(folder);
        std::sort(open.begin(), open.end());
        return open;
    }
#endif
};

std::string decode(const Source& source, cv::Mat& picture)
{
    LeftOpenClosed closing;
    if (source.bytes.size() >= 8 && std::memcmp(source.bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0 &&
        !pngChunksFit(sourceReader(source), sourceSize(source)))
        return "";
    if (!source.ownPath.empty())
    {
        picture = cv::imread(source.ownPath, cv::IMREAD_COLOR);
        return "";
    }
    if (formatOf(source.bytes) == Format::inMemory)
    {
        picture = cv::imdecode(source.bytes, cv::IMREAD_COLOR);
        return "";
    }
    FileDecoding file;
    prepareFileDecoding(source, file);
    if (file.path.empty())
        return file.cause;
    picture = cv::imread(file.path, cv::IMREAD_COLOR);
    return "";
}

} // namespace

std::string shownName(const std::string& path)
{
    if (path == "-")
        return "standard input";
    // As coreutils quote names (ls --quoting-style=shell-escape): as they are
    // when nothing in them means anything to a shell, else in quotes, with
    // control bytes as $'\n' outside them. Bytes from 0x80 up are letters of
    // the name's own encoding.
    auto plain = [](unsigned char c, std::size_t at) {
        return std::isalnum(c) || std::strchr("%+,-./:@]_{}", c) != nullptr || c >= 0x80 ||
               ((c == '#' || c == '~') && at > 0);
    };
    bool allPlain = !path.empty();
    bool control = false;
    bool doubleQuotable = true; // nothing that means something inside "..."
    for (std::size_t at = 0; at < path.size(); ++at)
    {
        const unsigned char c = static_cast<unsigned char>(path[at]);
        allPlain = allPlain && c != 0 && plain(c, at);
        control = control || c < 0x20 || c == 0x7f;
        doubleQuotable = doubleQuotable && std::strchr("$`\\\"!", c) == nullptr;
    }
    if (allPlain)
        return path;
    if (!control && doubleQuotable && path.find('\'') != std::string::npos)
        return "\"" + path + "\"";
    std::string quoted = "'";
    for (const char c : path)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '\'')
            quoted += "'\\''";
        else if (byte < 0x20 || byte == 0x7f)
        {
            static const char kLetters[] = "abtnvfr"; // \a (7) to \r (13)
            char escaped[8];
            if (byte >= 7 && byte <= 13)
                std::snprintf(escaped, sizeof escaped, "\\%c", kLetters[byte - 7]);
            else
                std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            quoted += "'$'";
            quoted += escaped;
            quoted += "''";
        }
        else
            quoted += c;
    }
    quoted += "'";
    // A quote opened and closed at once at the end says nothing.
    if (quoted.size() > 2 && quoted.compare(quoted.size() - 2, 2, "''") == 0)
        quoted.erase(quoted.size() - 2);
    return quoted;
}

// Some files make the decoding throw rather than return nothing (a header
// claiming more pixels than the library allows); that is a picture that
// cannot be loaded too.
LoadedPicture loadPicture(const std::string& path)
{
    Source source;
    source.path = path;
    source.fromStandardInput = path == "-";
    const ClosedOnExit closing{source};
    LoadedPicture loaded;
    std::string cause;
    try
    {
        cause = openSource(source);
        if (cause.empty())
            cause = readSource(source);
    }
    catch (const std::bad_alloc&)
    {
        cause = "out of memory while loading it";
    }
    if (cause.empty())
    {
        LoadingMessages held;
        holdStderr(held);
        try
        {
            cause = decode(source, loaded.picture);
            // OpenCV's PFM reader gives a grey picture ("Pf") one channel
            // even when asked for colour: the colour picture it describes,
            // made where running out of memory is said as for the decoding.
            if (!loaded.picture.empty() && loaded.picture.channels() == 1)
                cv::cvtColor(loaded.picture, loaded.picture, cv::COLOR_GRAY2BGR);
        }
        catch (const cv::Exception& e)
        {
            loaded.picture.release();
            cause = decodingCause(e);
        }
        catch (const std::bad_alloc&)
        {
            loaded.picture.release();
            cause = "out of memory while loading it";
        }
        releaseStderr(held);
        if (!loaded.picture.empty())
        {
            loaded.deeperThan8Bits = deeperDepth(sourceReader(source));
            loaded.messages.assign(held.bytes.data(), held.kept);
            if (held.dropped > 0)
                loaded.messages += "label-regions: " + std::to_string(held.dropped) +
                                   " more bytes of the decoders' messages were left out\n";
        }
        else if (cause.empty())
            cause = pngSizeCause(source.bytes);
    }
    if (loaded.picture.empty())
        loaded.failure = "label-regions: " + shownName(path) + ": " + (cause.empty() ? kNotAPicture : cause) + "\n";
    return loaded;
}
