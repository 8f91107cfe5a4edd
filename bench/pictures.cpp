#include "pictures.hpp"

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat noise(int side, double density)
{
    cv::RNG rng(12345);
    cv::Mat uniform(side, side, CV_32F);
    rng.fill(uniform, cv::RNG::UNIFORM, 0.0, 1.0);
    return uniform < density;
}

// Blurred noise, thresholded: round blobs of many sizes, few labels each.
cv::Mat blobs(int side)
{
    cv::RNG rng(777);
    cv::Mat uniform(side, side, CV_32F);
    rng.fill(uniform, cv::RNG::UNIFORM, 0.0, 1.0);
    cv::GaussianBlur(uniform, uniform, cv::Size(0, 0), 6.0);
    return uniform > 0.5;
}

// The most labels 4-connectivity allows: every other pixel starts one.
cv::Mat checkerboard(int side)
{
    cv::Mat picture(side, side, CV_8UC1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            picture.at<uchar>(y, x) = (x + y) % 2 == 0 ? 255 : 0;
    return picture;
}

// One serpentine region of one-pixel columns, joined alternately at the bottom
// and at the top: every column starts a label, and each merge comes at the
// column's far end, after a whole column of pixels.
cv::Mat snakes(int side)
{
    cv::Mat picture(side, side, CV_8UC1, cv::Scalar(0));
    for (int x = 1; x < side; x += 2)
    {
        picture.col(x).rowRange(1, side - 1).setTo(255);
        if (x + 2 < side)
            picture.at<uchar>((x / 2) % 2 == 0 ? side - 2 : 1, x + 1) = 255;
    }
    return picture;
}

cv::Mat text(int side)
{
    cv::Mat picture(side, side, CV_8UC1, cv::Scalar(0));
    const char* const words[] = {"region", "labelling", "connected", "pixels", "raster", "union"};
    int word = 0;
    for (int y = 24; y < side; y += 24)
        for (int x = 4; x < side - 100; x += 130)
            cv::putText(picture, words[word++ % 6], cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.7,
                        cv::Scalar(255), 1, cv::LINE_8);
    return picture;
}

} // namespace

const std::vector<Family>& pictureFamilies()
{
    static const std::vector<Family> families = {
        {"noise20", [](int side) { return noise(side, 0.20); }},
        {"noise50", [](int side) { return noise(side, 0.50); }},
        {"noise75", [](int side) { return noise(side, 0.75); }},
        {"blobs", blobs},
        {"checkerboard", checkerboard},
        {"snakes", snakes},
        {"text", text},
        {"all", [](int side) { return cv::Mat(side, side, CV_8UC1, cv::Scalar(255)); }},
    };
    return families;
}
