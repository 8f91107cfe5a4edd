// The regions' table as a user of OpenCV would write it: imread, cvtColor,
// threshold, connectedComponentsWithStats and one printf per row, with a pass
// over the labels for each region's first pixel, which OpenCV does not give.
// The baseline of label-regions --format=tsv (bench/tables.py).
//   label-opencv-table PICTURE CONNECTIVITY

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fputs("usage: label-opencv-table PICTURE CONNECTIVITY\n", stderr);
        return 2;
    }
    const cv::Mat picture = cv::imread(argv[1], cv::IMREAD_COLOR);
    if (picture.empty())
        return 255;
    cv::Mat grey;
    cv::cvtColor(picture, grey, cv::COLOR_BGR2GRAY);
    cv::Mat binary;
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY);
    // The same window as label-regions': row 0 and column 0 left out.
    binary.row(0).setTo(0);
    binary.col(0).setTo(0);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(binary, labels, stats, centroids, std::atoi(argv[2]), CV_32S);
    std::vector<cv::Point> first(static_cast<std::size_t>(count), cv::Point(-1, -1));
    for (int y = 0; y < labels.rows; ++y)
    {
        const int* row = labels.ptr<int>(y);
        for (int x = 0; x < labels.cols; ++x)
            if (row[x] != 0 && first[static_cast<std::size_t>(row[x])].x < 0)
                first[static_cast<std::size_t>(row[x])] = cv::Point(x, y);
    }
    std::printf("picture\tlabel\tx\ty\tarea\tleft\ttop\twidth\theight\tcentroid_x\tcentroid_y\n");
    for (int k = 1; k < count; ++k)
        std::printf("%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%.3f\t%.3f\n", argv[1], k, first[static_cast<std::size_t>(k)].x,
                    first[static_cast<std::size_t>(k)].y, stats.at<int>(k, cv::CC_STAT_AREA),
                    stats.at<int>(k, cv::CC_STAT_LEFT), stats.at<int>(k, cv::CC_STAT_TOP),
                    stats.at<int>(k, cv::CC_STAT_WIDTH), stats.at<int>(k, cv::CC_STAT_HEIGHT),
                    centroids.at<double>(k, 0), centroids.at<double>(k, 1));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
