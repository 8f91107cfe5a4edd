#include "picture_loading.hpp"

#include "decoder_messages.hpp"
#include "picture_formats.hpp"
#include "shown_name.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "descriptors.hpp"

#ifndef _WIN32
#include <dirent.h>
#endif


namespace {

#ifdef _WIN32
constexpr int kOpenFlags = _O_BINARY | _O_NOINHERIT;
constexpr char kTemporaryFolder[] = "%TEMP%";
#else
constexpr int kOpenFlags = O_CLOEXEC;
constexpr char kTemporaryFolder[] = "/tmp";
#endif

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
    descriptors::FileStatus status;
    if (descriptors::fileStatus(source.descriptor, status) != 0)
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
    descriptors::FileStatus reached;
    if ((!source.fromStandardInput || lseek(source.descriptor, 0, SEEK_CUR) == 0) &&
        descriptors::pathStatus(own.c_str(), reached) == 0)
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
    descriptors::FileStatus status;
    if (source.ownPath.empty() || descriptors::fileStatus(source.descriptor, status) != 0)
        return source.bytes.size();
    return static_cast<std::uint64_t>(status.st_size);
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
