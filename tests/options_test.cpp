// The options of the labelling (threshold, inversion, every pixel,
// 8-connectivity, the filters) and what they make (the table, the label image,
// the report, the painting), against OpenCV's connectedComponentsWithStats.

#include "labelling.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>

#include <map>
#include <memory>
#include <sstream>

namespace {

// Every output of labelRegions with the options, against the reference.
void checkOptions(const cv::Mat& grey, const LabellingOptions& options)
{
    const ExpectedRegions expected = referenceRegions(grey, options);

    Capture table;
    cv::Mat labels;
    cv::Mat colour(grey.size(), CV_8UC3);
    cv::randu(colour, 0, 256);
    const cv::Mat loaded = colour.clone();
    LabellingOutputs outputs;
    outputs.table = table.file;
    outputs.tablePicture = "p\tq.png";
    outputs.labels = &labels;
    outputs.colour = &colour;
    EXPECT_EQ(labelRegions(grey, options, outputs), expected.regions.size());
    EXPECT_TRUE(sameText(withNewlines(table.text()), expectedTable(expected, "p\\tq.png")));
    ASSERT_EQ(labels.type(), CV_32SC1);
    EXPECT_EQ(cv::norm(labels, expected.labels, cv::NORM_INF), 0.0);
    std::vector<Region> regions;
    for (const ExpectedRegion& region : expected.regions)
        regions.push_back(region.pixels);
    EXPECT_EQ(cv::norm(colour, paintedPicture(loaded, regions), cv::NORM_INF), 0.0)
        << "the kept regions in their colours, the others as loaded";

    // The report: the same regions, and the scanned rows' numbers.
    Capture report;
    LabellingOutputs reportOnly;
    reportOnly.report = report.file;
    labelRegions(grey, options, reportOnly);
    std::string rowText;
    const std::vector<Region> reported = parseReport(withNewlines(report.text()), &rowText);
    EXPECT_EQ(asSets(reported), asSets(regions));
    std::string rows;
    for (int y = options.allPixels ? 0 : 1; y < grey.rows; ++y)
        rows += std::to_string(y);
    EXPECT_EQ(rowText, rows);
}

struct OptionsCase
{
    const char* name;
    LabellingOptions options;
};

void PrintTo(const OptionsCase& c, std::ostream* os)
{
    *os << c.name;
}


class Options : public testing::TestWithParam<OptionsCase>
{
};

// Sizes around a word of 64 pixels, a row or a column alone, and one large
// enough for the report's threads; noise of any grey value, sparse to dense.
TEST_P(Options, RandomPicturesAgainstOpenCV)
{
    const LabellingOptions& options = GetParam().options;
    const cv::Size sizes[] = {{1, 1}, {1, 40}, {40, 1}, {2, 2}, {63, 17}, {64, 30}, {65, 31}, {129, 70}, {300, 200}, {700, 400}};
    unsigned seed = 1;
    for (const cv::Size& size : sizes)
        for (const double density : {0.3, 0.6, 0.9})
        {
            SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) + ", density " +
                         std::to_string(density));
            // A view into a larger picture: its rows are not contiguous.
            const cv::Mat frame = randomPicture(size.height + 2, size.width + 3, density, seed++);
            checkOptions(frame(cv::Rect(1, 1, size.width, size.height)), options);
        }
    checkOptions(patchworkPicture(150, 260, seed), options);
    // A comb: one region of many labels, joined only at its foot, which the
    // table sums in scan order rather than through the grouping.
    cv::Mat comb = cv::Mat::zeros(90, 200, CV_8UC1);
    for (int x = 1; x < comb.cols; x += 2)
        comb.col(x).rowRange(1, comb.rows).setTo(255);
    comb.row(comb.rows - 1).setTo(255);
    checkOptions(comb, options);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    testing::Values(OptionsCase{"Default", labellingOptions(0, false, false, 4)}, OptionsCase{"Eight", labellingOptions(0, false, false, 8)},
                    OptionsCase{"Threshold", labellingOptions(128, false, false, 4)},
                    OptionsCase{"ThresholdEight", labellingOptions(128, false, false, 8)},
                    OptionsCase{"Inverted", labellingOptions(0, true, false, 8)},
                    OptionsCase{"InvertedThreshold", labellingOptions(200, true, false, 4)},
                    OptionsCase{"AllPixels", labellingOptions(0, false, true, 4)},
                    OptionsCase{"AllPixelsEight", labellingOptions(100, false, true, 8)},
                    OptionsCase{"MinArea", labellingOptions(0, false, false, 4, 3)},
                    OptionsCase{"ExcludeBorder", labellingOptions(0, false, false, 8, 0, true)},
                    OptionsCase{"EverythingAtOnce", labellingOptions(60, true, true, 8, 5, true)}),
    [](const testing::TestParamInfo<OptionsCase>& param) { return std::string(param.param.name); });

// The threshold's bound, each side: grey values T - 1, T and T + 1.
TEST(Options, ThresholdIsStrictAndInvertIncludesIt)
{
    for (const int threshold : {0, 1, 128, 254, 255})
    {
        SCOPED_TRACE("threshold " + std::to_string(threshold));
        cv::Mat grey = cv::Mat::zeros(2, 7, CV_8UC1);
        const int values[3] = {std::max(threshold - 1, 0), threshold, std::min(threshold + 1, 255)};
        for (int k = 0; k < 3; ++k)
            grey.at<uchar>(1, 2 * k + 1) = static_cast<uchar>(values[k]);
        for (const bool invert : {false, true})
        {
            cv::Mat labels;
            LabellingOutputs outputs;
            outputs.labels = &labels;
            labelRegions(grey, labellingOptions(threshold, invert, false, 4), outputs);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(labels.at<int>(1, 2 * k + 1) != 0, invert ? values[k] <= threshold : values[k] > threshold)
                    << "grey " << values[k] << (invert ? ", inverted" : "");
        }
    }
}

// Regions of N - 1, N and N + 1 pixels: the first is left out, and the others
// are numbered 1 and 2 wherever it stood.
TEST(Options, MinAreaKeepsRegionsOfExactlyN)
{
    const cv::Mat grey = pictureFromRows({
        ".........",
        ".##.###..",
        ".........",
        ".####....",
    });
    Capture table;
    LabellingOutputs outputs;
    outputs.table = table.file;
    labelRegions(grey, labellingOptions(0, false, false, 4, 3), outputs);
    EXPECT_EQ(withNewlines(table.text()), "\t1\t4\t1\t3\t4\t1\t3\t1\t5.000\t1.000\n"
                                          "\t2\t1\t3\t4\t1\t3\t4\t1\t2.500\t3.000\n");
}

// Diagonal steps: one region at 8, one per pixel at 4, across word bounds.
TEST(Options, EightJoinsCornersAcrossWords)
{
    cv::Mat grey = cv::Mat::zeros(140, 140, CV_8UC1);
    for (int k = 1; k < 140; ++k)
        grey.at<uchar>(k, k) = 255;
    for (int k = 1; k < 139; ++k)
        grey.at<uchar>(140 - k, k) = 255; // the other diagonal, crossing the first
    for (const int connectivity : {4, 8})
    {
        LabellingOutputs none;
        const std::size_t regions = labelRegions(grey, labellingOptions(0, false, false, connectivity), none);
        EXPECT_EQ(regions, connectivity == 8 ? 1u : static_cast<std::size_t>(cv::countNonZero(grey)));
    }
}

// A picture of two thin shapes, the label image and the table by TSV and
// JSON: the same numbers, one object per line.
TEST(Options, JsonCarriesTheTablesValues)
{
    const cv::Mat grey = randomPicture(50, 70, 0.5, 9);
    Capture tsv;
    Capture json;
    LabellingOutputs outputs;
    outputs.table = tsv.file;
    outputs.tablePicture = "a \"b\"\\c";
    labelRegions(grey, labellingOptions(0, false, false, 8), outputs);
    outputs.table = json.file;
    outputs.tableFormat = TableFormat::json;
    labelRegions(grey, labellingOptions(0, false, false, 8), outputs);
    std::istringstream tsvLines(withNewlines(tsv.text()));
    std::istringstream jsonLines(withNewlines(json.text()));
    std::string tsvLine;
    std::string jsonLine;
    std::size_t rows = 0;
    std::vector<std::string> keys;
    for (const TableColumn& column : tableColumns())
        if (std::string(column.name) != "picture")
            keys.push_back(column.name);
    while (std::getline(tsvLines, tsvLine))
    {
        ASSERT_TRUE(std::getline(jsonLines, jsonLine));
        std::istringstream fields(tsvLine);
        std::string field;
        std::getline(fields, field, '\t');
        EXPECT_EQ(field, "a \"b\"\\\\c");
        std::string expectedJson = "{\"picture\":\"a \\\"b\\\"\\\\c\"";
        for (const std::string& key : keys)
        {
            std::getline(fields, field, '\t');
            expectedJson += std::string(",\"") + key + "\":" + field;
        }
        EXPECT_EQ(jsonLine, expectedJson + "}");
        ++rows;
    }
    EXPECT_FALSE(std::getline(jsonLines, jsonLine));
    EXPECT_GT(rows, 10u);
}

} // namespace
