#include "picture_loading.hpp"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <pthread.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define dup _dup
#define dup2 _dup2
#define close _close
#define open _open
#define read _read
#define O_WRONLY _O_WRONLY
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

// Where the decoders' messages go while the picture loads: a pipe, read on a
// thread of its own into a block taken up front, so that nothing depends on a
// writable temporary folder. Without a pipe or a thread they go to the null
// device. The thread is a POSIX one, which touches no heap: a std::thread
// frees its start state on the new thread, and glibc would give it a heap of
// its own (64 MiB of address space) just as the picture is being decoded.
constexpr std::size_t kHeldMessageBytes = std::size_t(64) << 10;

struct LoadingMessages
{
    int savedStderr = -1;
    int readEnd = -1;
    std::vector<char> bytes;
    std::size_t kept = 0;
    std::size_t dropped = 0; // beyond the block: counted, not kept
    pthread_t reader{};
};

int makePipe(int ends[2])
{
#ifdef _WIN32
    return _pipe(ends, 4096, _O_BINARY);
#else
    return pipe(ends);
#endif
}

extern "C" void* readMessages(void* to)
{
    LoadingMessages& held = *static_cast<LoadingMessages*>(to);
    char chunk[4096];
    for (;;)
    {
        const auto n = read(held.readEnd, chunk, sizeof chunk);
        if (n <= 0)
            return nullptr;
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
    held.savedStderr = dup(2);
    int ends[2];
    if (held.savedStderr >= 0 && makePipe(ends) == 0)
    {
        held.readEnd = ends[0];
        try
        {
            held.bytes.resize(kHeldMessageBytes);
        }
        catch (const std::bad_alloc&)
        {
        }
        if (!held.bytes.empty() && pthread_create(&held.reader, nullptr, readMessages, &held) == 0)
        {
            dup2(ends[1], 2);
        }
        else
        {
            close(held.readEnd);
            held.readEnd = -1;
        }
        close(ends[1]);
    }
    if (held.readEnd < 0 && held.savedStderr >= 0)
    {
        const int nothing = open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
        {
            dup2(nothing, 2);
            close(nothing);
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
    dup2(held.savedStderr, 2);
    close(held.savedStderr);
    if (held.readEnd < 0)
        return;
    pthread_join(held.reader, nullptr);
    close(held.readEnd);
}

// Where the picture comes from: a file, or the bytes of standard input.
struct Source
{
    std::string path;
    bool fromStandardInput;
    std::vector<uchar> bytes;
};

cv::Mat decode(const Source& source)
{
    if (source.fromStandardInput)
        return source.bytes.empty() ? cv::Mat() : cv::imdecode(source.bytes, cv::IMREAD_COLOR);
    return cv::imread(source.path, cv::IMREAD_COLOR);
}

constexpr char kNotAPicture[] = "not a picture it can read (a format it does not know, or a damaged file)";

// All of standard input, in binary on Windows too.
bool readStandardInput(std::vector<uchar>& bytes)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    uchar chunk[65536];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    return !std::ferror(stdin);
}

#ifndef _WIN32
// The DICOM decoder's library asserts, ending the process, on any header it
// cannot parse (128 bytes and "DICM" are enough). So a DICOM file is first
// decoded in a child process: one that does not survive is a picture that
// cannot be loaded, and this process never meets the assertion. No thread is
// running yet, so the child may do anything.
bool isDicom(const Source& source)
{
    char head[132];
    if (source.fromStandardInput)
        return source.bytes.size() >= sizeof head && std::memcmp(source.bytes.data() + 128, "DICM", 4) == 0;
    std::FILE* const file = std::fopen(source.path.c_str(), "rb");
    if (!file)
        return false;
    const bool dicom = std::fread(head, 1, sizeof head, file) == sizeof head && std::memcmp(head + 128, "DICM", 4) == 0;
    std::fclose(file);
    return dicom;
}

bool decoderSurvives(const Source& source)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
    {
        const int nothing = open(kNullDevice, O_WRONLY);
        if (nothing >= 0)
            dup2(nothing, 2);
        try
        {
            (void)decode(source);
        }
        catch (...)
        {
        }
        std::_Exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

// Why a file gave no picture, for the one line that says so: what the file
// system says of it, else what the image library said.
std::string unloadableCause(const Source& source, const std::string& libraryCause)
{
    if (source.fromStandardInput)
        return libraryCause.empty() ? kNotAPicture : libraryCause;
    const char* const fileName = source.path.c_str();
    struct stat status;
    if (stat(fileName, &status) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(status.st_mode))
        return "a directory, not a picture";
    std::FILE* const file = std::fopen(fileName, "rb");
    if (!file)
        return errno == EACCES ? "permission denied" : std::strerror(errno);
    std::fclose(file);
    return libraryCause.empty() ? kNotAPicture : libraryCause;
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

std::string deeperDepth(const Source& source)
{
    if (source.fromStandardInput)
        return deeperDepth([&](std::uint64_t offset, std::size_t size) {
            if (offset >= source.bytes.size())
                return std::string();
            const std::size_t n = std::min<std::size_t>(size, source.bytes.size() - static_cast<std::size_t>(offset));
            return std::string(reinterpret_cast<const char*>(source.bytes.data()) + offset, n);
        });
    std::FILE* const file = std::fopen(source.path.c_str(), "rb");
    if (!file)
        return "";
    const std::string depth = deeperDepth([&](std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        if (offset > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
            return std::string();
        bytes.resize(std::fread(&bytes[0], 1, size, file));
        return bytes;
    });
    std::fclose(file);
    return depth;
}

// The image library's pixel limit: its default, or what the setting says.
std::string pixelLimit()
{
    const char* setting = std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS");
    return setting && *setting ? setting : std::to_string(std::uint64_t(1) << 30);
}

} // namespace

// Some files make the decoding throw rather than return nothing (a header
// claiming more pixels than the library allows); that is a picture that
// cannot be loaded too.
LoadedPicture loadPicture(const std::string& path)
{
    Source source{path, path == "-", {}};
    const std::string name = source.fromStandardInput ? "standard input" : path;
    LoadedPicture loaded;
    std::string cause;
    try
    {
        if (source.fromStandardInput && !readStandardInput(source.bytes))
            cause = std::string("could not be read: ") + std::strerror(errno);
    }
    catch (const std::bad_alloc&)
    {
        cause = "out of memory while loading it";
    }
#ifndef _WIN32
    if (cause.empty() && isDicom(source) && !decoderSurvives(source))
        cause = "not a picture it can read (the DICOM decoder gave up on it)";
#endif
    if (cause.empty())
    {
        LoadingMessages held;
        holdStderr(held);
        try
        {
            loaded.picture = decode(source);
        }
        catch (const cv::Exception& e)
        {
            loaded.picture.release();
            if (e.code == cv::Error::StsNoMem)
                cause = "out of memory while loading it";
            else if (e.err.find("CV_IO_MAX_IMAGE_PIXELS") != std::string::npos)
                cause = "larger than the image library's limit of " + pixelLimit() +
                        " pixels (the setting OPENCV_IO_MAX_IMAGE_PIXELS raises it)";
        }
        catch (const std::bad_alloc&)
        {
            loaded.picture.release();
            cause = "out of memory while loading it";
        }
        releaseStderr(held);
        if (!loaded.picture.empty())
        {
            loaded.deeperThan8Bits = deeperDepth(source);
            loaded.messages.assign(held.bytes.data(), held.kept);
            if (held.dropped > 0)
                loaded.messages += "label-regions: " + std::to_string(held.dropped) +
                                   " more bytes of the decoders' messages were left out\n";
        }
    }
    if (loaded.picture.empty())
        loaded.failure = "label-regions: " + name + ": " + unloadableCause(source, cause) + "\n";
    return loaded;
}
