#include "labelling.hpp"

#include "label_regions.hpp"
#include "raster_pass.hpp"
#include "region_painting.hpp"
#include "region_report.hpp"
#include "segment_grouping.hpp"
#include "table_resolution.hpp"
#include "text_buffer.hpp"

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
    LabelledSegments segments;
    LabelTable table;
    rasterPass(grey, segments, table, text);
    resolveLabels(table);
    paintRegions(segments, table, colour);
    const RegionSegments order = orderSegments(std::move(segments), std::move(table));
    writeReport(order, text);
    flushText(text);
}
