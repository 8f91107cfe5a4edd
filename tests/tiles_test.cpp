// Tiles labelled apart and merged, through the built program: the merged
// table is the untiled run's, byte for byte, for a table of pictures and
// tilings at both connectivities, with and without the filters, in one merge
// and in a tree of merges; the label tiles are the untiled label image's; and
// a part cut short, a missing one or one of another labelling is refused.

#include "support/process.hpp"
#include "support/reference.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// Cuts known pictures into tiles, has the program label each tile by itself, and compares the
// merged result with a run on the uncut picture. Files in a fresh temporary directory carry the
// data: a tile job's standard output becomes a .parts file, which a later merge takes as input, so
// jobs must finish before the merge that names them. The uncut run is the reference, so these
// tests show that tiling changes nothing, not that the labelling itself is right. One test instead
// feeds the merge unusable parts and checks its refusals, and the last takes its commands from the
// user's guide.
const std::string kProgram = LABEL_REGIONS_PATH;
const std::string kSourceDir = PROJECT_SOURCE_PATH;

// A tile job or a merge into parts gives `stdoutPath`, so that its output lands in a file for the
// next merge; the other runs are read through the returned `out`.
ProgramRun runIn(const std::string& dir, const std::vector<std::string>& args, const std::string& stdoutPath = "")
{
    return runProgram(kProgram, dir, args, stdoutPath);
}

// A one-pixel snake across the whole picture: along every other row, down at
// alternate ends, so that it crosses every seam.
cv::Mat snake(int rows, int cols)
{
    // Row 0 and column 0 stay black, because the program leaves them out unless --all-pixels is
    // given; the snake is thus one region under all the labellings tried.
    cv::Mat grey = cv::Mat::zeros(rows, cols, CV_8UC1);
    for (int y = 1; y < rows; y += 2)
    {
        grey.row(y).colRange(1, cols).setTo(255);
        // With an even number of rows the last filled row is the picture's last, and a connecting
        // pixel below it would lie outside. With 41 rows and tiles of 14, the seam above row 14 is
        // crossed only at column 56 and the one above row 28 only at column 1, so one missed join
        // splits the region.
        if (y + 1 < rows)
            grey.at<uchar>(y + 1, (y / 2) % 2 == 0 ? cols - 1 : 1) = 255;
    }
    return grey;
}

// Pixels that meet only at the corner where four tiles of 10 meet, and a
// diagonal pair across each seam.
cv::Mat corners()
{
    cv::Mat grey = cv::Mat::zeros(20, 20, CV_8UC1);
    // The centre pair lies in the upper left and lower right tiles, which share no edge, so a
    // merge that compared only edge neighbours would miss it. With -c8 the picture has three
    // regions of two pixels, with -c4 six of one.
    grey.at<uchar>(9, 9) = 255;
    grey.at<uchar>(10, 10) = 255;
    // This pair leans the other way, row 10 column 4 and row 9 column 5, so both diagonal
    // directions are tried over a seam.
    grey.at<uchar>(10, 9 - 5) = 200;
    grey.at<uchar>(9, 10 - 5) = 200;
    // Grey 90 is foreground at threshold 0 but not at the 100 of the third labelling, which must
    // therefore lose this pair and keep the other two.
    grey.at<uchar>(4, 9) = 90;
    grey.at<uchar>(5, 10) = 90;
    return grey;
}

// Only beginnings are stored, in rising order: a tile ends where the next one begins, and the last
// at the picture's edge, so the tiles leave no gap and no overlap.
struct Tiling
{
    std::vector<int> columns; // where tiles begin, the first at 0
    std::vector<int> rows;
};

// Tiles of `side`, the last ones smaller.
std::vector<int> every(int side, int length)
{
    // For side 40 and length 150 this gives 0, 40, 80, 120, the last tile being 30 long. `side`
    // must be positive, or the loop would not end.
    std::vector<int> begins;
    for (int at = 0; at < length; at += side)
        begins.push_back(at);
    return begins;
}

// The picture and its tiling are functions, so they are built when the test runs and not when the
// cases are registered, and a tiling can follow the size of its picture.
struct TileCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::function<cv::Mat()> picture;
    std::function<Tiling(const cv::Mat&)> tiling;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TileCase; without it a failing case would be printed as raw bytes.
void PrintTo(const TileCase& c, std::ostream* os)
{
    *os << c.name;
}

// The plain TEST cases below share the name Tiles but not this fixture; the parameterized ones are
// listed under Table/Tiles.
class Tiles : public testing::TestWithParam<TileCase>
{
};

// Every tile a PNG of its own, labelled by a tile job; then the merges.
TEST_P(Tiles, MergedTableIsTheUntiledOne)
{
    const TileCase& c = GetParam();
    const cv::Mat grey = c.picture();
    const Tiling tiling = c.tiling(grey);
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/whole.png", grey));
    // Width comes before height, the reverse of OpenCV's rows and columns: the 130-row, 150-column
    // noise gives --whole=150,130.
    const std::string whole = "--whole=" + std::to_string(grey.cols) + "," + std::to_string(grey.rows);
    // The third labelling differs in two ways at once: row 0 and column 0 count, and grey values
    // up to 100 do not. File names do not tell the labellings apart, so a pass reuses the names of
    // the one before and must merge its parts before the next begins.
    for (const std::vector<std::string>& labelling :
         std::vector<std::vector<std::string>>{{"-c4"}, {"-c8"}, {"-c8", "--all-pixels", "-t", "100"}})
    {
        std::string trace;
        for (const std::string& a : labelling)
            trace += a + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> parts;
        // The same parts as in `parts`, grouped by row of tiles for the tree of merges.
        std::vector<std::vector<std::string>> rowsOfParts;
        for (std::size_t r = 0; r < tiling.rows.size(); ++r)
        {
            rowsOfParts.emplace_back();
            const int y = tiling.rows[r];
            // Beginnings 0, 1, 17 in a picture 30 high give heights 1, 16 and 13.
            const int height = (r + 1 < tiling.rows.size() ? tiling.rows[r + 1] : grey.rows) - y;
            for (std::size_t k = 0; k < tiling.columns.size(); ++k)
            {
                const int x = tiling.columns[k];
                const int width = (k + 1 < tiling.columns.size() ? tiling.columns[k + 1] : grey.cols) - x;
                const std::string name = "tile-" + std::to_string(x) + "-" + std::to_string(y);
                ASSERT_TRUE(cv::imwrite(dir + "/" + name + ".png", grey(cv::Rect(x, y, width, height))));
                std::vector<std::string> args = {"--format=parts", "--origin=" + std::to_string(x) + "," + std::to_string(y),
                                                 whole, name + ".png"};
                args.insert(args.begin(), labelling.begin(), labelling.end());
                const ProgramRun job = runIn(dir, args, dir + "/" + name + ".parts");
                ASSERT_EQ(job.status, 0) << job.errors;
                // Named without the directory, since the merge runs inside `dir`.
                parts.push_back(name + ".parts");
                rowsOfParts.back().push_back(name + ".parts");
            }
        }
        // A row of tiles merged into one part each, then those merged.
        std::vector<std::string> rowParts;
        for (std::size_t r = 0; r < rowsOfParts.size(); ++r)
        {
            // No labelling options are given here, as the parts carry their own. No filter either:
            // a region with two pixels in this row of tiles and two in the next has four in all,
            // and --min-area=3 applied now would lose it.
            std::vector<std::string> args = {"--merge", "--format=parts"};
            args.insert(args.end(), rowsOfParts[r].begin(), rowsOfParts[r].end());
            const std::string name = "row-" + std::to_string(r) + ".parts";
            const ProgramRun merge = runIn(dir, args, dir + "/" + name);
            ASSERT_EQ(merge.status, 0) << merge.errors;
            rowParts.push_back(name);
        }
        // The filters go to the untiled run and to the final merges alone, where regions are
        // complete.
        for (const std::vector<std::string>& filters :
             std::vector<std::vector<std::string>>{{}, {"--min-area=3", "--exclude-border"}})
        {
            std::vector<std::string> untiledArgs = {"-f", "tsv", "whole.png"};
            untiledArgs.insert(untiledArgs.begin(), labelling.begin(), labelling.end());
            untiledArgs.insert(untiledArgs.end(), filters.begin(), filters.end());
            const ProgramRun untiled = runIn(dir, untiledArgs);
            ASSERT_EQ(untiled.status, 0) << untiled.errors;
            // Pointers spare a copy and let the failure message tell which of the two merges
            // differed.
            for (const std::vector<std::string>* inputs : {&parts, &rowParts})
            {
                // The table's picture column holds the input's file name. A merge is given parts
                // instead, so it must be told whole.png for its rows to equal the untiled ones.
                std::vector<std::string> args = {"--merge", "--name=whole.png"};
                args.insert(args.end(), filters.begin(), filters.end());
                args.insert(args.end(), inputs->begin(), inputs->end());
                const ProgramRun merged = runIn(dir, args);
                EXPECT_EQ(merged.status, 0) << merged.errors;
                EXPECT_TRUE(sameText(merged.out, untiled.out))
                    << (inputs == &parts ? "from the tiles" : "from the rows' merges") << ", filters "
                    << filters.size();
            }
        }
    }
}

Tiling grid(int side, const cv::Mat& grey)
{
    return Tiling{every(side, grey.cols), every(side, grey.rows)};
}

// The sizes put seams in awkward places. Tiles of 14 on a width of 57 leave a last column one
// pixel wide, and the one-row and one-column cases have tiles with no inner pixels. In the last
// case, without --all-pixels, the tiles at column 0 hold no foreground at all, yet the merge still
// has to take their parts.
INSTANTIATE_TEST_SUITE_P(
    Table, Tiles,
    testing::Values(
        TileCase{"Noise", [] { return randomPicture(130, 150, 0.5, 21); },
                 [](const cv::Mat& g) { return grid(40, g); }},
        TileCase{"Patchwork", [] { return patchworkPicture(120, 170, 22); },
                 [](const cv::Mat& g) { return grid(64, g); }},
        TileCase{"SnakeAcrossEverySeam", [] { return snake(41, 57); }, [](const cv::Mat& g) { return grid(14, g); }},
        TileCase{"CornersTouchedDiagonally", corners, [](const cv::Mat& g) { return grid(10, g); }},
        TileCase{"OneRowTiles", [] { return randomPicture(8, 14, 0.6, 23); },
                 [](const cv::Mat& g) { return Tiling{every(7, g.cols), every(1, g.rows)}; }},
        TileCase{"OneColumnTiles", [] { return randomPicture(12, 9, 0.6, 25); },
                 [](const cv::Mat& g) { return Tiling{every(1, g.cols), every(6, g.rows)}; }},
        TileCase{"SeamsAtRowAndColumnOne", [] { return randomPicture(30, 35, 0.55, 24); },
                 [](const cv::Mat&) { return Tiling{{0, 1, 2, 20}, {0, 1, 17}}; }}),
    [](const testing::TestParamInfo<TileCase>& param) { return std::string(param.param.name); });

// The label tiles of a second pass, with the merge's mapping, put together:
// the untiled label image, filters and all.
TEST(Tiles, LabelTilesAreTheUntiledLabelImage)
{
    const std::string dir = makeTempDir();
    const cv::Mat grey = randomPicture(90, 100, 0.55, 31);
    ASSERT_TRUE(cv::imwrite(dir + "/whole.png", grey));
    const ProgramRun untiled = runIn(dir, {"-f", "tsv", "-c8", "--min-area=4", "--labels=whole.tif", "whole.png"});
    ASSERT_EQ(untiled.status, 0) << untiled.errors;
    std::vector<std::string> parts;
    std::vector<cv::Rect> tiles;
    for (int y = 0; y < grey.rows; y += 32)
        for (int x = 0; x < grey.cols; x += 32)
        {
            // 100 columns and 90 rows by 32 give twelve tiles, the last column 4 wide and the last
            // row 26 high.
            const cv::Rect tile(x, y, std::min(32, grey.cols - x), std::min(32, grey.rows - y));
            const std::string name = "t" + std::to_string(x) + "_" + std::to_string(y);
            ASSERT_TRUE(cv::imwrite(dir + "/" + name + ".png", grey(tile)));
            const ProgramRun job = runIn(dir, {"--format=parts", "-c8", "--origin=" + std::to_string(x) + "," + std::to_string(y),
                                               "--whole=100,90", name + ".png"},
                                         dir + "/" + name + ".parts");
            ASSERT_EQ(job.status, 0) << job.errors;
            // Kept without an extension, because the second pass derives the .png and .tif names
            // from it too.
            parts.push_back(name);
            tiles.push_back(tile);
        }
    // Only the merge sees --min-area; the mapping it writes has to bring both the final numbers
    // and the dropped regions to the second pass.
    std::vector<std::string> args = {"--merge", "--name=whole.png", "--min-area=4", "--mapping=map.txt"};
    for (const std::string& name : parts)
        args.push_back(name + ".parts");
    const ProgramRun merged = runIn(dir, args);
    ASSERT_EQ(merged.status, 0) << merged.errors;
    EXPECT_EQ(merged.out, untiled.out);
    cv::Mat assembled = cv::Mat::zeros(grey.size(), CV_32SC1);
    for (std::size_t k = 0; k < parts.size(); ++k)
    {
        // The same tile with the same connectivity and origin as in the first pass, now with the
        // mapping as input and a label picture as output.
        const ProgramRun job = runIn(dir, {"--format=parts", "-c8",
                                           "--origin=" + std::to_string(tiles[k].x) + "," + std::to_string(tiles[k].y),
                                           "--whole=100,90", "--mapping=map.txt", "--labels=" + parts[k] + ".tif",
                                           parts[k] + ".png"});
        ASSERT_EQ(job.status, 0) << job.errors;
        const cv::Mat labelTile = cv::imread(dir + "/" + parts[k] + ".tif", cv::IMREAD_UNCHANGED);
        // `assembled(tiles[k])` is a view of the big picture's pixels. On another type copyTo
        // would allocate a new matrix for the view and leave `assembled` at zero, so the type is
        // settled first.
        ASSERT_EQ(labelTile.type(), CV_32SC1);
        labelTile.copyTo(assembled(tiles[k]));
    }
    const cv::Mat expected = cv::imread(dir + "/whole.tif", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(expected.type(), CV_32SC1);
    // The largest difference of any pixel, so 0 means that all labels agree; cv::norm needs both
    // pictures to have the same type.
    EXPECT_EQ(cv::norm(assembled, expected, cv::NORM_INF), 0.0);
}

// A tile job killed half-way, a tile whose part never came, parts of another
// labelling: the merge says which and why, and writes nothing.
TEST(Tiles, BrokenPartsAreRefused)
{
    const std::string dir = makeTempDir();
    const cv::Mat grey = randomPicture(20, 20, 0.5, 41);
    for (const int x : {0, 10})
    {
        ASSERT_TRUE(cv::imwrite(dir + "/t" + std::to_string(x) + ".png", grey(cv::Rect(x, 0, 10, 20))));
        for (const char* connectivity : {"-c4", "-c8"})
        {
            const ProgramRun job = runIn(dir, {connectivity, "--format=parts", "--origin=" + std::to_string(x) + ",0",
                                               "--whole=20,20", "t" + std::to_string(x) + ".png"},
                                         dir + "/t" + std::to_string(x) + connectivity + ".parts");
            ASSERT_EQ(job.status, 0) << job.errors;
        }
    }
    const std::string whole = readFile(dir + "/t10-c4.parts");
    writeFile(dir + "/cut.parts", whole.substr(0, whole.size() / 2));
    writeFile(dir + "/twice.parts", whole + whole);
    // The header's flags, the tile count, the first region's area: what a
    // damaged part may claim. Past the magic, ten header words (the area's
    // width and height the ninth and tenth) and the picture identity's length
    // (0), the tiles' count and one tile, the regions' count: the first
    // region, its area after six words.
    auto patched = [&](std::string part, std::size_t at, std::uint64_t value, std::size_t bytes) {
        part.replace(at, bytes, reinterpret_cast<const char*>(&value), bytes);
        return part;
    };
    writeFile(dir + "/flags.parts", patched(whole, 8 + 5 * 4, 4, 4));
    // A billion tiles in a 65536 x 65536 area, in a file of a few hundred
    // bytes: refused before any memory is taken for them.
    const std::string wide = patched(patched(whole, 8 + 8 * 4, 65536, 4), 8 + 9 * 4, 65536, 4);
    writeFile(dir + "/tiles.parts", patched(wide, 8 + 10 * 4 + 4, 1000000000, 8));
    writeFile(dir + "/area.parts", patched(whole, 8 + 10 * 4 + 4 + 8 + 16 + 8 + 6 * 4, std::uint64_t(1) << 63, 8));
    std::string older = whole;
    older[7] = '1'; // the form's first version
    writeFile(dir + "/older.parts", older);
    for (const char* id : {"a", "b"})
    {
        const std::string x = id[0] == 'a' ? "0" : "10";
        const ProgramRun job = runIn(dir, {"--format=parts", "--origin=" + x + ",0", "--whole=20,20",
                                           std::string("--picture-id=") + id, "t" + x + ".png"},
                                     dir + "/id-" + id + ".parts");
        ASSERT_EQ(job.status, 0) << job.errors;
    }
    ASSERT_EQ(mkdir((dir + "/folder.parts").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir + "/fifo.parts").c_str(), 0644), 0);
    struct Refusal
    {
        std::vector<std::string> parts;
        std::string line;
    };
    const Refusal refusals[] = {
        {{"t0-c4.parts", "cut.parts"}, "label-regions: cut.parts: cut short: a tile job that did not finish?; nothing was merged\n"},
        {{"t0-c4.parts"}, "label-regions: the parts cover 10 x 20 at 0,0, not the whole 20 x 20 picture: a tile's part is missing (nothing covers 10 x 20 at 10,0); nothing was merged\n"},
        {{"t0-c4.parts", "older.parts"}, "label-regions: older.parts: parts of another version of the form than this program's (2); nothing was merged\n"},
        {{"id-a.parts", "id-b.parts"}, "label-regions: id-b.parts: the parts of another picture or labelling (20 x 20, connectivity 4, threshold 0, picture b) than id-a.parts's (20 x 20, connectivity 4, threshold 0, picture a); nothing was merged\n"},
        {{"t0-c4.parts", "twice.parts"}, "label-regions: twice.parts: damaged: bytes after its end (two parts in one file?); nothing was merged\n"},
        {{"t0-c4.parts", "flags.parts"}, "label-regions: flags.parts: damaged: flags this program does not know; nothing was merged\n"},
        {{"t0-c4.parts", "tiles.parts"}, "label-regions: tiles.parts: cut short: a tile job that did not finish?; nothing was merged\n"},
        {{"t0-c4.parts", "area.parts"}, "label-regions: area.parts: damaged: a region that its tiles cannot hold; nothing was merged\n"},
        {{"t0-c4.parts", "folder.parts"}, "label-regions: folder.parts: a directory, not the parts of a tile; nothing was merged\n"},
        {{"t0-c4.parts", "fifo.parts"}, "label-regions: fifo.parts: not a regular file: parts are the files that tile jobs write; nothing was merged\n"},
        {{"t0-c4.parts", "t10-c8.parts"}, "label-regions: t10-c8.parts: the parts of another picture or labelling (20 x 20, connectivity 8, threshold 0) than t0-c4.parts's (20 x 20, connectivity 4, threshold 0); nothing was merged\n"},
        {{"t0-c4.parts", "t0-c4.parts"}, "label-regions: t0-c4.parts and t0-c4.parts: their tiles overlap; nothing was merged\n"},
        {{"t0-c4.parts", "t0.png"}, "label-regions: t0.png: not the parts of a tile (label-regions --format=parts writes them); nothing was merged\n"},
    };
    for (const Refusal& refusal : refusals)
    {
        std::vector<std::string> args = {"--merge"};
        args.insert(args.end(), refusal.parts.begin(), refusal.parts.end());
        const ProgramRun merged = runIn(dir, args);
        EXPECT_EQ(merged.status, 1);
        EXPECT_EQ(merged.out, "");
        EXPECT_EQ(merged.errors, refusal.line);
    }
    const ProgramRun good = runIn(dir, {"--merge", "t0-c4.parts", "t10-c4.parts"});
    EXPECT_EQ(good.status, 0) << good.errors;
    // A tile that does not fit its whole picture is refused by its job.
    const ProgramRun outside = runIn(dir, {"--format=parts", "--origin=15,0", "--whole=20,20", "t0.png"});
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.errors, "label-regions: t0.png: a 10 x 20 tile at 15,0 does not fit the whole 20 x 20 picture\n");
}

// The documented GNU parallel recipe, as the user's guide gives it: tiles cut
// by libvips in one pass, labelled side by side, merged.
TEST(Tiles, GnuParallelRecipeGivesTheUntiledTable)
{
    const std::string dir = makeTempDir();
    ASSERT_TRUE(cv::imwrite(dir + "/big.png", patchworkPicture(300, 260, 51)));
    std::string recipe;
    const std::string readme = readFile(kSourceDir + "/docs/usage.md");
    // Its lines after the one that sets W, H and T, which the test sets.
    const std::size_t at = readme.find("    W=");
    // Without this stop, a guide that no longer has the line would make the loop below start from
    // a meaningless position.
    ASSERT_NE(at, std::string::npos) << "the guide's recipe was not found";
    // The recipe is the run of lines indented by four spaces; the first line without them, an
    // empty one included, ends it.
    for (std::size_t line = readme.find('\n', at) + 1; line < readme.size() && readme.compare(line, 4, "    ") == 0;)
    {
        const std::size_t end = readme.find('\n', line);
        // The indentation goes but the line break stays, so the shell reads the commands as
        // separate lines.
        recipe += readme.substr(line + 4, end - line - 4) + "\n";
        line = end + 1;
    }
    const std::string programDir = kProgram.substr(0, kProgram.rfind('/'));
    Launch launch;
    // The built program's directory comes first in PATH, so the recipe's plain command name finds
    // it before an installed one. W and H must match the 260 columns and 300 rows written above,
    // and set -e stops at a failing command.
    launch.argv = {"/bin/sh", "-c", "PATH=\"" + programDir + ":$PATH\"; set -e; W=260 H=300 T=64; " + recipe};
    launch.workDir = dir;
    launch.stdoutPath = dir + "/recipe-out";
    launch.stderrPath = dir + "/recipe-err";
    const Exit exit = waitForExit(startProcess(launch), 120);
    // WEXITSTATUS means something only after WIFEXITED, hence the order of the checks.
    ASSERT_TRUE(exit.finished && WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0) << readFile(launch.stderrPath);
    // The names big.png and big.tsv have to be those in the guide's recipe, which leaves its table
    // in a file and not on standard output.
    const ProgramRun untiled = runIn(dir, {"-f", "tsv", "-c8", "big.png"});
    EXPECT_TRUE(sameText(readFile(dir + "/big.tsv"), untiled.out));
}

} // namespace
