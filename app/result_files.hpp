#pragma once

// The result pictures, saved whole or not at all.

#include <opencv2/core.hpp>

#include <cstdio>
#include <string>

// Whether two names name one file: the same file by device and inode where
// both exist (links and other names included), else the same name once
// symbolic links and "." and ".." are resolved.
bool sameFile(const std::string& a, const std::string& b);

// Whether OpenCV writes a picture format with the extension of `path`.
bool canSavePicture(const std::string& path);

// Saves `picture` at `path` in the format of its extension: encoded first,
// then written to a new file beside it and renamed over it, so that `path`
// never holds a part of it; a symbolic link is written through, and stays.
// Returns "" when saved, else why not.
std::string savePicture(const std::string& path, const cv::Mat& picture);

// A file written the same way by a caller: opened beside `path`, then put
// in its place or removed; a signal that ends the run meanwhile removes it.
struct PendingFile
{
    std::string path;
    std::string part;
    std::FILE* file = nullptr;
    int signalSlot = -1; // an ending signal removes `part` meanwhile
};

// Opens the file beside `path`; "" or why it cannot be.
std::string beginFile(PendingFile& pending, const std::string& path);
// Closes it and, with `keep`, renames it over `path`, else removes it; ""
// or why it could not be kept.
std::string finishFile(PendingFile& pending, bool keep);
