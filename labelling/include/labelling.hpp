#pragma once

#include <opencv2/core.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// Labels the 4-connected foreground regions (grey value not 0) of `grey`, which
// must be CV_8UC1, and paints each region in its own colour into `colour`, a
// CV_8UC3 picture of the same size. Row 0 and column 0 are never labelled.
//
// Standard output receives the number of every scanned row (1 to rows - 1, run
// together), then per region a heading and a line of "(x,y)," items. Throws
// std::length_error when the picture could hold more regions than a 32-bit
// label counts, and cv::Exception on images of the wrong type or size.
//
// The colours are those of the platform's unseeded rand(), three draws % 255
// per region in report order: blue, green, red. They come from a generator of
// the labelling's own that starts afresh in every call, so the C library's
// generator is never read or moved, and calls on several threads at once are
// safe as long as each has its own images.
void labelRegions(const cv::Mat& grey, cv::Mat& colour);

// How far a call of labelRegions has got, for a caller that shows it while the
// call runs: the call writes it, and any thread may read it at any time.
enum class LabellingStage
{
    waiting,   // not begun
    scanning,  // the raster pass: `done` of `steps` rows
    grouping,  // the regions put in report order
    reporting, // the report: `done` bytes written of about `steps`
    done
};

struct LabellingProgress
{
    std::atomic<LabellingStage> stage{LabellingStage::waiting};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> steps{0}; // 0: the stage counts no steps
};

// labelRegions, keeping its progress in `progress`.
void labelRegions(const cv::Mat& grey, cv::Mat& colour, LabellingProgress& progress);

// Which pixels are foreground, how they join and which regions are kept. The
// defaults are labelRegions' own rule.
struct LabellingOptions
{
    int threshold = 0;          // foreground: grey above it, 0 to 255
    bool invert = false;        // foreground: grey at or below the threshold instead
    bool allPixels = false;     // row 0 and column 0 are labelled too
    int connectivity = 4;       // 4, or 8: pixels that touch at a corner join too
    std::uint64_t minArea = 0;  // regions of fewer pixels are left out
    bool excludeBorder = false; // regions touching the first or last labelled row or column are left out
    // Where the picture lies in a whole one that it is a tile of: only the
    // whole picture's row 0 and column 0 are left out.
    int tileX = 0;
    int tileY = 0;
    // How many threads a call may use: 0 for every CPU the process may run
    // on. The outputs are the same bytes at every count.
    unsigned threads = 0;
};

enum class TableFormat
{
    tsv,  // a header row (writeTableHeader), then a row per region, tab-separated
    json, // JSON Lines: an object per region with the header's names as keys
};

// What a call of labelRegions with options makes, each only when asked for.
// The regions left out are in none of them, and the others are numbered 1, 2,
// ... in raster order of their first pixel in all of them (the report's
// headings count from 0: heading k is region k + 1).
struct LabellingOutputs
{
    std::FILE* report = nullptr;   // the row numbers and the report, as labelRegions writes them
    std::FILE* table = nullptr;    // a row per region in `tableFormat`, no header
    TableFormat tableFormat = TableFormat::tsv;
    std::string tablePicture;      // the table's picture column
    cv::Mat* colour = nullptr;     // CV_8UC3 of grey's size: every region painted into it
    cv::Mat* labels = nullptr;     // the label image: CV_32SC1, 0 background, region numbers (in its own
                                   // memory when it is a matrix of that size and type already)
    LabellingProgress* progress = nullptr;
    // The parts of a tile (options.tileX and tileY say where it lies) of a
    // picture of wholeWidth x wholeHeight, for mergeParts; no filter applies.
    std::FILE* parts = nullptr;
    int wholeWidth = 0;
    int wholeHeight = 0;
    // The whole picture's identity, which the parts carry and the merge
    // compares (at most 1024 bytes; "" for none).
    std::string partsPicture;
};

// Calls work(begin, end) for stretches of rows [begin, end) that make up rows
// 0 to rows - 1, once each, on up to `threads` threads (0: every CPU the
// process may run on): as many as a picture of `cols` columns gains from, as
// the labelling cuts it, for a step before it such as the grey conversion.
// The first exception a call threw is rethrown once all have ended.
void forRowsInParallel(int rows, int cols, unsigned threads, const std::function<void(int, int)>& work);

// Labels `grey` (CV_8UC1) by the options and makes the outputs asked for;
// returns the number of regions kept. Throws as labelRegions does.
std::size_t labelRegions(const cv::Mat& grey, const LabellingOptions& options, const LabellingOutputs& outputs);

// The table's columns in the order of every row: the name the TSV header and
// the JSON keys give it, and a few words where the name needs them.
struct TableColumn
{
    const char* name;
    const char* gloss; // "" for most
};
std::vector<TableColumn> tableColumns();

// The table's header row, for TSV; JSON Lines have none.
void writeTableHeader(std::FILE* file, TableFormat format);

enum class MergeFormat
{
    tsv,
    json,
    parts, // the parts of the rectangle the merged parts cover, for a further merge
};

struct MergeOptions
{
    MergeFormat format = MergeFormat::tsv;
    std::string picture = "-"; // the table's picture column
    std::uint64_t minArea = 0; // the filters, applied here alone
    bool excludeBorder = false;
};

// Reads the parts files that tile jobs (or merges) wrote, joins the regions
// that meet across their edges, and writes to `out` the whole picture's table
// (its header too, for TSV), the same as an untiled labelling's, or the
// merged parts; to `mapping`, when given, the number of every tile's region
// by its first pixel, for the label tiles. Returns "" or one line that names
// the part and says what is wrong, and then writes nothing.
std::string mergeParts(const std::vector<std::string>& paths, const MergeOptions& options, std::FILE* out,
                       std::FILE* mapping = nullptr);

// The merge's numbers of a tile's regions (--mapping), by their first pixels
// in the whole picture: key x << 32 | y.
using TileNumbers = std::unordered_map<std::uint64_t, int>;

// Reads from the mapping at `path` the numbers of the regions whose first
// pixels lie in `tile`, the lines of other tiles passed over; "" or what is
// wrong with it.
std::string readTileMapping(const std::string& path, const cv::Rect& tile, TileNumbers& numbers);

// Numbers a tile's label image, whose top left pixel is `origin` of the whole
// picture, with the whole picture's numbers; "" or what is wrong.
std::string applyTileMapping(cv::Mat& labels, const cv::Point& origin, const TileNumbers& numbers);

// Writes text in the report's encoding (UTF-8, or on Windows Shift-JIS) to
// `file` the way the report is written: on Windows a console gets it through
// the wide-character API, so that it reads right whatever the console's code
// page; anything else gets the bytes as they are.
void writeText(std::FILE* file, const char* bytes, std::size_t size);
