#include "result_files.hpp"

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "descriptors.hpp"

namespace {

// What went wrong with a file, in the words of the program's other lines.
std::string fileCause(int error)
{
    switch (error)
    {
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
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    return path.substr(dot);
}

// A name beside `path` that no other run takes: its folder, a dot, its name,
// this process and a count, and its extension, by which OpenCV would know it.
std::string besideName(const std::string& path)
{
    static std::atomic<unsigned> count{0};
    const std::size_t slash = path.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + "." + std::to_string(descriptors::processId()) + "-" + std::to_string(count++) + ".part" +
           extensionOf(path);
}

bool replaceFile(const std::string& from, const std::string& to)
{
#ifdef _WIN32
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    const DWORD error = GetLastError();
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

} // namespace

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
    pending.path = path;
    pending.part = besideName(path);
    const int file = descriptors::open(pending.part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_BINARY, 0666);
    if (file < 0)
        return fileCause(errno);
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
        return "";
    if (keep && written)
        error = errno;
    std::remove(pending.part.c_str());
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
