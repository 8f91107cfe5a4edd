#pragma once

// What the command line asks for: label-regions [OPTION]... [PICTURE]...

#include "labelling.hpp"

#include <string>
#include <vector>

enum class Request
{
    label,   // label the pictures
    help,    // the usage text on standard output
    version, // the version on standard output
    misuse   // a usage error: `problem` says what
};

enum class OutputFormat
{
    report, // the row numbers and the report, then the windows
    tsv,
    json,
    parts, // a tile's parts, for --merge
};

struct CommandLine
{
    Request request = Request::label;
    std::vector<std::string> pictures{"img.bmp"}; // paths; "-" is standard input
    bool windows = true;                          // false with --no-windows, or a table
    LabellingOptions labelling;
    bool otsu = false;                            // the threshold from Otsu's method
    OutputFormat format = OutputFormat::report;
    std::string labelsFile;                       // --labels, or ""
    std::string paintedFile;                      // --painted, or ""
    // A tile of a larger picture: where it lies and the whole's size.
    bool tile = false;
    int wholeWidth = 0;
    int wholeHeight = 0;
    std::string mappingFile;                      // the merge's numbers: read by a tile, written by --merge
    std::string pictureId;                        // --picture-id: the whole picture's, in a tile's parts
    bool merge = false;                           // --merge: `pictures` are parts
    std::string name = "-";                       // --name: the merged table's picture column
    std::string problem;                          // with Request::misuse
};

// Parses the way getopt_long does, the same on every platform: options
// anywhere before "--", long ones by any unambiguous beginning, their values
// as "--name=value" or the next argument, short ones clustered ("-c8",
// "-c 8", "-hc8"). The first of --help and --version ends the parsing, as does
// the first error.
CommandLine parseCommandLine(int argc, const char* const* argv);

// Whether `path` ends in `extension` (lower case, its dot included), in any
// case: OpenCV takes ".PNG" for ".png".
bool hasExtension(const std::string& path, const std::string& extension);

// The usage text, in the program's encoding, ending in a newline.
std::string usageText();
