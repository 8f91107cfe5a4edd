// The window module's entry: the pictures as matrices over the program's
// memory, shown as the program shows them.

#include "window_module.hpp"
#include "windows.hpp"

#include <opencv2/core.hpp>

namespace {

cv::Mat matrixOf(const WindowPicture& picture)
{
    return cv::Mat(picture.rows, picture.cols, picture.type, const_cast<void*>(picture.data), picture.step);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int labelRegionsShowWindows(const WindowPicture* grey,
                                                                             const WindowPicture* colour)
{
    // This copy of OpenCV too starts no workers of its own, as the program's
    // does not.
    cv::setNumThreads(1);
    return showWindows(matrixOf(*grey), matrixOf(*colour));
}
