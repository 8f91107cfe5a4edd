#include "result_files.hpp"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "descriptors.hpp"
#include "ending_signals.hpp"

namespace {

// What went wrong with a file, in the words of the program's other lines.
std::string fileCause(int error)
{
    switch (error)
    {
    // The files are opened with O_CREAT, so a missing name at that point can only be a folder on
    // the way to it.
    case ENOENT:
        return "no such folder";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EISDIR:
        return "a directory";
    default:
        return std::strerror(error);
    }
}

std::string extensionOf(const std::string& path)
{
    // A dot counts only after the last slash: "out/a.png" gives ".png", while "out.d/a" gives "".
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot);
}

// A name beside `path` that no other run can foresee: its folder, a dot, its
// name, 64 random bits, and its extension, by which OpenCV would know it.
std::string besideName(const std::string& path)
{
    static std::random_device source;
    const std::uint64_t bits = (std::uint64_t(source()) << 32) ^ source();
    char random[17];
    std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(bits));
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + random + ".part" + extensionOf(path);
}

// The file a result names: through its symbolic links, so that a link stays
// a link to the result. Relative links are taken from the link's folder. A
// name that is no link is taken as it is, byte for byte.
std::string resultTarget(const std::string& path)
{
    std::string target = path;
    std::error_code error;
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, error); ++hops)
    {
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error)
            break;
        target = (link.is_absolute() ? link : std::filesystem::path(target).parent_path() / link).string();
    }
    return target;
}

bool replaceFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD error = GetLastError();
    // Put into errno so that callers read the cause the same way on both platforms.
    errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_PATH_NOT_FOUND ? ENOENT : EIO;
    // A folder of that name denies access as well.
    struct _stat status;
    if (_stat(to.c_str(), &status) == 0 && (status.st_mode & _S_IFDIR))
        errno = EISDIR;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// The temporary file is gone, renamed or removed: no signal removes it.
void forgetPart(PendingFile& pending)
{
    keepOnSignal(pending.signalSlot);
    pending.signalSlot = -1;
    releaseEndingSignals();
}

} // namespace

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    if (std::filesystem::equivalent(a, b, error))
        return true;
    // A file that is not there yet is the same as another by its name.
    auto resolved = [&](const std::string& path) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(resultTarget(path), error), error);
    };
    const std::filesystem::path one = resolved(a);
    const std::filesystem::path other = resolved(b);
    return !error && one == other;
}

bool canSavePicture(const std::string& path)
{
    try
    {
        return cv::haveImageWriter(path);
    }
    catch (const cv::Exception&)
    {
        return false;
    }
}

std::string beginFile(PendingFile& pending, const std::string& path)
{
    pending.path = resultTarget(path);
    // A FIFO, a device or a folder is no file to replace.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(pending.path, statusError);
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return std::filesystem::is_directory(status) ? "a directory" : "not a regular file, which a result replaces";
    // Opened exclusively: a name another process made in the meantime is
    // passed over for a new one.
    int file = -1;
    for (int attempt = 0; attempt < 8 && file < 0; ++attempt)
    {
        pending.part = besideName(pending.path);
        file = descriptors::open(pending.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
        if (file < 0 && errno != EEXIST)
            break;
    }
    if (file < 0)
        return fileCause(errno);
    catchEndingSignals();
    pending.signalSlot = removeOnSignal(pending.part);
#ifdef _WIN32
    pending.file = _fdopen(file, "wb");
#else
    pending.file = fdopen(file, "wb");
#endif
    if (!pending.file)
    {
        const int error = errno;
        descriptors::close(file);
        std::remove(pending.part.c_str());
        forgetPart(pending);
        return fileCause(error);
    }
    return "";
}

std::string finishFile(PendingFile& pending, bool keep)
{
    if (!pending.file)
        return "";
    bool written = std::fflush(pending.file) == 0 && !std::ferror(pending.file);
    int error = errno;
    if (std::fclose(pending.file) != 0 && written)
    {
        written = false;
        error = errno;
    }
    pending.file = nullptr;
    if (keep && written && replaceFile(pending.part, pending.path))
    {
        forgetPart(pending);
        return "";
    }
    if (keep && written)
        error = errno;
    std::remove(pending.part.c_str());
    forgetPart(pending);
    return keep ? fileCause(error) : "";
}

std::string savePicture(const std::string& path, const cv::Mat& picture)
{
    std::vector<unsigned char> bytes;
    try
    {
        if (!cv::imencode(extensionOf(path), picture, bytes))
            return "OpenCV could not encode it";
    }
    catch (const cv::Exception& e)
    {
        return e.code == cv::Error::StsNoMem ? "out of memory" : "OpenCV could not encode it: " + e.err;
    }
    catch (const std::bad_alloc&)
    {
        return "out of memory";
    }
    PendingFile pending;
    const std::string why = beginFile(pending, path);
    if (!why.empty())
        return why;
    // A write that fails leaves the stream's error, which finishing reports.
    std::fwrite(bytes.data(), 1, bytes.size(), pending.file);
    return finishFile(pending, true);
}
