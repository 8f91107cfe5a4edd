#pragma once

// What the program hands the window module (Linux): the two pictures as plain
// memory, so that nothing of one copy of OpenCV crosses into the other's.

#include <cstddef>

struct WindowPicture
{
    int rows;
    int cols;
    int type; // an OpenCV matrix type: CV_8UC1, CV_8UC3
    const void* data;
    std::size_t step; // bytes from one row to the next
};

// The module's one entry: showWindows on the two pictures.
extern "C" int labelRegionsShowWindows(const WindowPicture* grey, const WindowPicture* colour);
using ShowWindowsEntry = int (*)(const WindowPicture*, const WindowPicture*);
constexpr const char* kShowWindowsEntry = "labelRegionsShowWindows";
constexpr const char* kWindowModuleName = "label-regions-windows.so";
