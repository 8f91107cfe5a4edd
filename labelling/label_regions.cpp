#include "labelling.hpp"
#include "stages.hpp"

#include <utility>

void labelRegions(const cv::Mat& grey, cv::Mat& colour)
{
    labelRegionsTo(grey, colour, stdout);
}

void labelRegionsTo(const cv::Mat& grey, cv::Mat& colour, std::FILE* out)
{
    CV_Assert(grey.type() == CV_8UC1);
    CV_Assert(colour.type() == CV_8UC3 && colour.size() == grey.size());

    // Small pictures need no full chunk: a few bytes per pixel hold most reports.
    TextBuffer text = makeTextBuffer(out, 8 * grey.total());
    cv::Mat labelImage;
    std::vector<int> labelTable;
    rasterPass(grey, labelImage, labelTable, text);
    resolveLabels(labelTable);
    const PixelOrder order = orderPixels(labelImage, std::move(labelTable));
    labelImage.release();
    writeReport(order, grey.cols, text);
    flushText(text);
    paintRegions(order, colour);
}
