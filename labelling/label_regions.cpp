#include "labelling.hpp"
#include "stages.hpp"

void labelRegions(const cv::Mat& grey, cv::Mat& colour)
{
    CV_Assert(grey.type() == CV_8UC1);
    CV_Assert(colour.type() == CV_8UC3 && colour.size() == grey.size());

    TextBuffer text = makeTextBuffer(stdout);
    cv::Mat labelImage;
    std::vector<int> labelTable;
    const int labelCount = rasterPass(grey, labelImage, labelTable, text);
    resolveLabels(labelTable);
    // Painting reads the labels, which threading the pixels replaces; the report
    // draws no random numbers, so the colours are the same in either order.
    paintRegions(labelImage, labelTable, colour);
    const std::vector<std::uint32_t> firstPixel = threadPixels(labelImage, labelCount);
    writeReport(labelImage, firstPixel, labelTable, text);
    flushText(text);
}
