/*
 * Turns argv into a CommandLine and builds the usage text. parseArguments walks the arguments
 * once, parseLong and parseShort look options up in kOptions, and applyGiven passes each on to
 * apply, which writes the CommandLine fields. Problems travel as strings, empty for none, so the
 * first one stops the walk. Rules that join several options are checked only after the walk,
 * because options may come in any order: by checkMerge, or by checkTile and then checkPictures.
 * The usage text is joined from four pieces, with the table's columns taken from tableColumns().
 */
#include "command_line.hpp"

#include "texts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace {

// Each value is also a bit number in Arguments::given, an unsigned. The highest, threads, is 18,
// so 32 bits have room, but a value of 32 could not be shifted in. The order carries no other
// meaning: --help and the lookups follow kOptions.
enum class Option
{
    help,
    version,
    noWindows,
    threshold,
    invert,
    allPixels,
    connectivity,
    minArea,
    excludeBorder,
    format,
    labels,
    painted,
    origin,
    whole,
    mapping,
    pictureId,
    merge,
    name,
    threads,
};

// A row decides how an option is spelled and whether it takes a value. What the option does is
// decided by the switches in apply and the three functions it calls, so a new row needs a case in
// one of them, or the option is accepted without effect.
struct KnownOption
{
    const char* name;
    char shortName; // 0: none
    bool takesValue;
    Option option;
    // The shortest beginning that names it: an option added later leaves
    // the beginnings that named an older one theirs.
    std::size_t shortest = 1;
};

// In the order --help lists them.
constexpr KnownOption kOptions[] = {
    {"help", 'h', false, Option::help},
    {"version", 0, false, Option::version},
    {"threshold", 't', true, Option::threshold},
    {"invert", 0, false, Option::invert},
    {"all-pixels", 0, false, Option::allPixels},
    {"connectivity", 'c', true, Option::connectivity},
    {"min-area", 0, true, Option::minArea},
    {"exclude-border", 0, false, Option::excludeBorder},
    {"format", 'f', true, Option::format},
    {"labels", 0, true, Option::labels},
    {"painted", 0, true, Option::painted},
    {"no-windows", 0, false, Option::noWindows},
    {"threads", 0, true, Option::threads, 5}, // --thr, --thre: --threshold
    {"origin", 0, true, Option::origin},
    {"whole", 0, true, Option::whole},
    {"mapping", 0, true, Option::mapping},
    {"picture-id", 0, true, Option::pictureId},
    {"merge", 0, false, Option::merge},
    {"name", 0, true, Option::name},
};


// A whole decimal number from 0 to `most`, digits only.
bool parseCount(const std::string& text, std::uint64_t most, std::uint64_t& value)
{
    // Nineteen digits reach at most 10^19 - 1, which is below 2^64 (about 1.8 * 10^19), so the sum
    // below cannot wrap. Leading zeros count: "007" is 7, but twenty zeros are refused.
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = 10 * value + static_cast<std::uint64_t>(c - '0');
    }
    return value <= most;
}

// Two whole numbers "A,B", each from `least` up to 2^31 - 1.
bool parsePair(const std::string& text, std::uint64_t least, int& a, int& b)
{
    // Only the first comma splits: "1,2,3" gives "1" and "2,3", and parseCount then refuses the
    // second comma as no digit. Spaces and signs fail the same way.
    const std::size_t comma = text.find(',');
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (comma == std::string::npos || !parseCount(text.substr(0, comma), 0x7FFFFFFF, first) ||
        !parseCount(text.substr(comma + 1), 0x7FFFFFFF, second) || first < least || second < least)
        return false;
    // Both numbers are at most 2^31 - 1 here, so the casts keep their values. a and b are written
    // only now, so a refused pair leaves the caller's fields as they were.
    a = static_cast<int>(first);
    b = static_cast<int>(second);
    return true;
}


std::string invalidValue(const std::string& shown, const std::string& value, const char* expected)
{
    return "invalid value '" + value + "' for '" + shown + "': " + expected;
}

// Applies an option of which pixels are foreground and which regions are
// kept; "" or what is wrong with its value.
std::string applyLabelling(CommandLine& line, Option option, const std::string& shown, const std::string& value)
{
    std::uint64_t number = 0;
    // An option that belongs to another function falls to default and gives "", which apply takes
    // as no problem before it tries the next function.
    switch (option)
    {
    case Option::threshold:
        if (value == "otsu")
        {
            // Only the flag is set: labelling.threshold keeps its former value, so whoever reads
            // it has to look at otsu first.
            line.otsu = true;
            break;
        }
        if (!parseCount(value, 255, number))
            return invalidValue(shown, value, "give a grey value from 0 to 255, or 'otsu'");
        line.otsu = false;
        line.labelling.threshold = static_cast<int>(number);
        break;
    case Option::invert:
        line.labelling.invert = true;
        break;
    case Option::allPixels:
        line.labelling.allPixels = true;
        break;
    case Option::connectivity:
        if (value != "4" && value != "8")
            return invalidValue(shown, value, "give 4 or 8");
        line.labelling.connectivity = value == "8" ? 8 : 4;
        break;
    case Option::minArea:
        if (!parseCount(value, std::uint64_t(1) << 62, number))
            return invalidValue(shown, value, "give a count of pixels, 0 or more");
        line.labelling.minArea = number;
        break;
    case Option::excludeBorder:
        line.labelling.excludeBorder = true;
        break;
    default:
        break;
    }
    return "";
}

// Applies an option of what is written; "" or what is wrong with its value.
std::string applyOutput(CommandLine& line, Option option, const std::string& shown, const std::string& value)
{
    std::uint64_t number = 0;
    switch (option)
    {
    case Option::format:
        if (value == "report")
            line.format = OutputFormat::report;
        else if (value == "tsv")
            line.format = OutputFormat::tsv;
        else if (value == "json")
            line.format = OutputFormat::json;
        else if (value == "parts")
            line.format = OutputFormat::parts;
        else
            return invalidValue(shown, value, "give report, tsv, json or parts");
        break;
    case Option::labels:
        // An empty name fails here too, as it ends in none of the three. checkTile relies on this
        // check: a label file that is not .png must be .tif or .tiff.
        if (!hasExtension(value, ".png") && !hasExtension(value, ".tif") && !hasExtension(value, ".tiff"))
            return invalidValue(shown, value, "name a .png file (16-bit labels) or a .tif or .tiff file (32-bit)");
        line.labelsFile = value;
        break;
    case Option::painted:
        // An empty paintedFile means that the option was not given, so "--painted=" would
        // otherwise be dropped without a word.
        if (value.empty())
            return invalidValue(shown, value, "name a picture file");
        line.paintedFile = value;
        break;
    case Option::noWindows:
        line.windows = false;
        break;
    case Option::threads:
        if (!parseCount(value, 0x7FFFFFFF, number))
            return invalidValue(shown, value, "give a count of threads, or 0 for every CPU this may run on");
        line.labelling.threads = static_cast<unsigned>(number);
        break;
    default:
        break;
    }
    return "";
}

// Applies an option of tiles and their merge; "" or what is wrong with its
// value.
std::string applyTiles(CommandLine& line, Option option, const std::string& shown, const std::string& value)
{
    switch (option)
    {
    case Option::origin:
        if (!parsePair(value, 0, line.labelling.tileX, line.labelling.tileY))
            return invalidValue(shown, value, "give the tile's column and row in the whole picture, X,Y");
        // tile stands for --origin alone at this point. checkTile compares it with --whole later,
        // since either may come first.
        line.tile = true;
        break;
    case Option::whole:
        if (!parsePair(value, 1, line.wholeWidth, line.wholeHeight))
            return invalidValue(shown, value, "give the whole picture's width and height, W,H");
        break;
    case Option::mapping:
        if (value.empty())
            return invalidValue(shown, value, "name the merge's mapping file");
        line.mappingFile = value;
        break;
    case Option::pictureId:
        if (value.size() > 1024)
            return invalidValue(shown, value.substr(0, 40) + "...", "give at most 1024 bytes");
        line.pictureId = value;
        break;
    case Option::merge:
        line.merge = true;
        break;
    case Option::name:
        line.name = value;
        break;
    default:
        break;
    }
    return "";
}

// Applies one option; "" or what is wrong with its value.
std::string apply(CommandLine& line, const KnownOption& known, const std::string& shown, const std::string& value)
{
    switch (known.option)
    {
    case Option::help: // the first of help and version is answered
        // The request leaves label once and then stays, so "--version --help" asks for the
        // version. Parsing goes on after it, and a later mistake still turns the request into
        // misuse.
        if (line.request == Request::label)
            line.request = Request::help;
        return "";
    case Option::version:
        if (line.request == Request::label)
            line.request = Request::version;
        return "";
    default:
        break;
    }
    // An option has its case in just one of these three functions and the others return "" for it,
    // so trying them in turn applies it once, and their order does not matter.
    std::string problem = applyLabelling(line, known.option, shown, value);
    if (problem.empty())
        problem = applyOutput(line, known.option, shown, value);
    if (problem.empty())
        problem = applyTiles(line, known.option, shown, value);
    return problem;
}

// The long option that `name` names, whole or by an unambiguous beginning;
// nullptr with `problem` set when none does.
const KnownOption* findLong(const std::string& name, std::string& problem)
{
    const KnownOption* found = nullptr;
    std::string candidates;
    int matches = 0;
    for (const KnownOption& known : kOptions)
    {
        const std::string full = known.name;
        if (full == name)
            return &known;
        // "--m" fits min-area, mapping and merge and is ambiguous, while "--ma" fits mapping
        // alone. "--threa" is long enough for threads and no longer fits threshold. An empty name,
        // as in "--=5", is shorter than every `shortest` and matches nothing. A whole name has
        // already won above, whatever else it begins.
        if (name.size() >= known.shortest && full.compare(0, name.size(), name) == 0)
        {
            found = &known;
            candidates += " '--" + full + "'";
            ++matches;
        }
    }
    if (matches == 1)
        return found;
    problem = matches == 0 ? "unknown option '--" + name + "'"
                           : "option '--" + name + "' is ambiguous; it could be" + candidates;
    return nullptr;
}

// Where the parsing is: the arguments, the next one, and a bit per option
// given.
struct Arguments
{
    int argc;
    const char* const* argv;
    // parseLong and parseShort move this on too when they take the next argument as a value, so
    // that parseArguments does not read that argument again as an option or a picture.
    int next;
    unsigned given = 0;
};

// Applies a known option once its value is found; "" or what is wrong. An
// option with a value is given once: a second would silently undo the first.
std::string applyGiven(CommandLine& line, Arguments& args, const KnownOption& known, const std::string& shown,
                       const std::string& value)
{
    // The bit belongs to the option, not to its spelling, so "-t 5 --threshold=6" is refused as
    // well. Flags such as --invert may be repeated, because a second one changes nothing.
    if (known.takesValue && (args.given >> static_cast<unsigned>(known.option)) & 1)
        return "option '" + shown + "' is given twice";
    const std::string problem = apply(line, known, shown, value);
    if (problem.empty())
        args.given |= 1u << static_cast<unsigned>(known.option);
    return problem;
}

// A long option, "--name=value", "--name value" or "--name"; "" or what is
// wrong.
std::string parseLong(CommandLine& line, Arguments& args, const std::string& argument)
{
    // The first equals sign splits, so the value may hold more of them: "--name=a=b" gives "a=b".
    // The argument starts with "--", so the sign is at index 2 or later and equals - 2 cannot
    // wrap.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    std::string problem;
    const KnownOption* known = findLong(name, problem);
    if (!known)
        return problem;
    // Messages show the full name even when a beginning was typed: "--thr=300" is reported as
    // '--threshold'.
    const std::string shown = std::string("--") + known->name;
    std::string value;
    if (equals != std::string::npos)
    {
        if (!known->takesValue)
            return "option '" + shown + "' takes no value";
        value = argument.substr(equals + 1);
    }
    else if (known->takesValue)
    {
        if (args.next >= args.argc)
            return "option '" + shown + "' needs a value";
        // The next argument is taken whatever it looks like: in "--threshold --invert" the value
        // is "--invert", which applyLabelling then refuses.
        value = args.argv[args.next++];
    }
    return applyGiven(line, args, *known, shown, value);
}

// Short options, clustered; one that takes a value takes the rest of the
// argument, or the next one. "" or what is wrong.
std::string parseShort(CommandLine& line, Arguments& args, const std::string& argument)
{
    for (std::size_t k = 1; k < argument.size(); ++k)
    {
        const KnownOption* known = nullptr;
        // Rows with shortName 0 cannot match, because a string copied from argv holds no zero
        // character.
        for (const KnownOption& candidate : kOptions)
            if (candidate.shortName == argument[k])
                known = &candidate;
        if (!known)
            return "unknown option '-" + std::string(1, argument[k]) + "'";
        const std::string shown = std::string("-") + known->shortName;
        std::string value;
        if (known->takesValue)
        {
            // What follows the letter is its value, even if it looks like more options: "-tc8"
            // gives t the value "c8", which is refused. An equals sign is part of the value too,
            // so "-c=8" fails with "=8".
            if (k + 1 < argument.size())
                value = argument.substr(k + 1);
            else if (args.next < args.argc)
                value = args.argv[args.next++];
            else
                return "option '" + shown + "' needs a value";
            k = argument.size();
        }
        const std::string problem = applyGiven(line, args, *known, shown, value);
        if (!problem.empty())
            return problem;
    }
    return "";
}

// Every argument: options anywhere before "--", the rest pictures. "" or
// the first thing wrong.
std::string parseArguments(CommandLine& line, Arguments& args, std::vector<std::string>& pictures)
{
    // Turned off by the first "--", which is itself dropped; a second one is then a picture's
    // name.
    bool options = true;
    while (args.next < args.argc)
    {
        const std::string argument = args.argv[args.next++];
        // The order of the tests matters. "--" has to be met before the test for two dashes, which
        // would look it up as a long option with an empty name. The check of kWindowsHelp[0] keeps
        // an empty argument from matching an empty constant and asking for help.
        std::string problem;
        if (options && argument == "--")
            options = false;
        else if (options && kWindowsHelp[0] && argument == kWindowsHelp)
            line.request = line.request == Request::label ? Request::help : line.request;
        else if (!options || argument.size() < 2 || argument[0] != '-') // "-" alone is standard input
            pictures.push_back(argument);
        else if (argument[1] == '-')
            problem = parseLong(line, args, argument);
        else
            problem = parseShort(line, args, argument);
        if (!problem.empty())
            return problem;
    }
    return "";
}

// Tells an option that was given from a default, which the CommandLine fields cannot do when the
// value given equals the default.
bool given(const Arguments& args, Option option)
{
    return (args.given >> static_cast<unsigned>(option)) & 1;
}

// The merge reads parts, whose labelling is in them; a tile job gives parts,
// which the merge alone filters. "" or what does not go together.
std::string checkMerge(CommandLine& line, const Arguments& args, const std::vector<std::string>& pictures)
{
    // The options that may stand beside --merge. help and version need no entry, because
    // parseCommandLine returns before this check when one of them was given.
    constexpr Option kMergeOptions[] = {Option::merge,         Option::name,    Option::format,   Option::minArea,
                                        Option::excludeBorder, Option::mapping, Option::noWindows, Option::threads};
    for (const KnownOption& known : kOptions)
        if (given(args, known.option) &&
            std::find(std::begin(kMergeOptions), std::end(kMergeOptions), known.option) == std::end(kMergeOptions))
            return std::string("'--") + known.name + "' does not go with '--merge': the parts hold the labelling";
    // Asks the arguments themselves, not line.pictures, which still holds the default img.bmp
    // here.
    if (pictures.empty())
        return "'--merge' needs the parts to merge";
    // Plain "--merge" has the default format, report, and becomes a tsv table. With "--merge
    // --format=report" the bit is set, the format stays, and the next check refuses it.
    if (line.format == OutputFormat::report && !given(args, Option::format))
        line.format = OutputFormat::tsv;
    if (line.format == OutputFormat::report)
        return "'--merge' writes a table or parts: give --format=tsv, json or parts";
    if (line.format == OutputFormat::parts && !line.mappingFile.empty())
        return "'--mapping' comes from the last merge, of --format=tsv or json";
    line.pictures = pictures;
    line.windows = false;
    return "";
}

// A tile job: "" or what does not go together.
std::string checkTile(const CommandLine& line, const Arguments& args)
{
    if (given(args, Option::name))
        return "'--name' names the merged table's picture: it is for '--merge'";
    // Both or neither must be given. From here on line.tile stands for the pair, and the next two
    // checks tie it to --format=parts in both directions.
    if (line.tile != given(args, Option::whole))
        return "'--origin' and '--whole' go together: where the tile lies and the whole picture's size";
    if (line.format == OutputFormat::parts && !line.tile)
        return "'--format=parts' needs '--origin=X,Y' and '--whole=W,H'";
    if (line.tile && line.format != OutputFormat::parts)
        return "'--origin' and '--whole' are for '--format=parts'";
    if (given(args, Option::pictureId) && !line.tile)
        return "'--picture-id' names the whole picture in a tile's parts: it is for '--format=parts'";
    // The bits are asked, not the values, so even "--min-area=0" is refused. A region may go on in
    // the next tile, so its size within one tile does not tell its size in the picture.
    if (line.tile && (given(args, Option::minArea) || given(args, Option::excludeBorder)))
        return "the filters apply to the whole picture: give them to '--merge', not to a tile";
    // Otsu's method works its threshold out from the pixels it is given, so two tiles of one
    // picture could end up with different ones.
    if (line.tile && line.otsu)
        return "every tile needs the same threshold: give a number, not 'otsu'";
    // The label file can only be a PNG or a TIFF by now, so ruling out .png leaves the TIFF that
    // the message asks for.
    if (!line.mappingFile.empty() && (!line.tile || line.labelsFile.empty() || hasExtension(line.labelsFile, ".png")))
        return "'--mapping' numbers a tile's label image: give it with '--origin', '--whole' and "
               "'--labels=FILE.tif'";
    return "";
}

// The pictures: one for a report, a tile or a result picture, any number
// for a table. "" or what does not go together.
std::string checkPictures(CommandLine& line, const std::vector<std::string>& pictures)
{
    if (!pictures.empty())
        line.pictures = pictures;
    if (line.pictures.size() > 1)
    {
        // Several pictures get past the checks below only for tsv or json with neither --labels
        // nor --painted, as each of these names a single file.
        const std::string second = "'" + line.pictures[1] + "' after '" + line.pictures[0] + "'";
        if (line.format == OutputFormat::report)
            return "one picture only: " + second;
        if (line.format == OutputFormat::parts)
            return "one tile only: " + second;
        if (!line.labelsFile.empty() || !line.paintedFile.empty())
            return std::string("one picture only with '") + (line.labelsFile.empty() ? "--painted" : "--labels") +
                   "': " + second;
    }
    // A table is the whole result: no window shows it.
    if (line.format != OutputFormat::report)
        line.windows = false;
    return "";
}

} // namespace

bool hasExtension(const std::string& path, const std::string& extension)
{
    if (path.size() < extension.size())
        return false;
    for (std::size_t k = 0; k < extension.size(); ++k)
    {
        char c = path[path.size() - extension.size() + k];
        // Only A to Z of the path are lowered, whatever the locale. The extension is compared as
        // it stands, so a capital in it would never match. For "scan.TIF" and ".tif" the index
        // starts at 8 - 4 = 4, the dot; the size check above keeps that subtraction from wrapping.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[k])
            return false;
    }
    return true;
}

CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    std::vector<std::string> pictures;
    Arguments args{argc, argv, 1};
    std::string problem = parseArguments(line, args, pictures);
    // Help and version once every option is known good: a usage error wins
    // wherever it stands, as in getopt's programs.
    if (problem.empty() && line.request != Request::label)
        return line;
    // checkMerge also stores the pictures and turns the windows off, so checkPictures runs only
    // without --merge.
    if (problem.empty() && line.merge)
        problem = checkMerge(line, args, pictures);
    else if (problem.empty())
        problem = checkTile(line, args);
    if (problem.empty() && !line.merge)
        problem = checkPictures(line, pictures);
    if (!problem.empty())
    {
        // This replaces help or version too. Fields set before the problem was met keep their
        // values, so request has to be read before them.
        line.request = Request::misuse;
        line.problem = problem;
    }
    return line;
}

namespace {

// The table's columns as the usage lists them, wrapped under the options'
// descriptions.
std::string columnList()
{
    constexpr std::size_t kIndent = 25;
    constexpr std::size_t kWidth = 79;
    const std::vector<TableColumn> columns = tableColumns();
    std::string text;
    std::string row(kIndent, ' ');
    for (std::size_t k = 0; k < columns.size(); ++k)
    {
        std::string item = columns[k].name;
        if (columns[k].gloss[0])
            item += std::string(" ") + columns[k].gloss;
        if (k + 1 < columns.size())
            item += ",";
        // The 1 is the space between two items. A row of 70 characters takes an item of 8, 79 in
        // all, but not one of 9. The first test keeps an item that is too long for any row from
        // leaving an empty row before it.
        if (row.size() > kIndent && row.size() + 1 + item.size() > kWidth)
        {
            text += row + "\n";
            row.assign(kIndent, ' ');
        }
        row += (row.size() > kIndent ? " " : "") + item;
    }
    return text + row + "\n";
}

std::string usageHead()
{
    std::string text = "Usage: label-regions [OPTION]... [PICTURE]...\n"
                       "  or:  label-regions --merge [OPTION]... PARTS...\n"
                       "Label the 4-connected foreground regions (every pixel whose grey value is not\n"
                       "0; row 0 and column 0 are not scanned) of PICTURE, img.bmp in the working\n"
                       "directory unless given; - reads the picture from standard input. Standard\n"
                       "output gets the number of every scanned row, then for every region a heading\n"
                       "and a line of its pixels, (x,y), each. Then two windows show the picture in\n"
                       "grey (";
    // The constants go in without wrapping: the line breaks around them are fixed in the literals,
    // so a longer constant makes a longer line.
    text += kGreyWindow;
    text += ") and with every region painted in its own colour (";
    text += kColourWindow;
    text += "), until a\n"
            "key is pressed in one of them or both are closed. With --format=tsv or json,\n"
            "a table of the regions instead, for one picture or many, and no windows.\n"
            "\n"
            "  -h, --help             show this help and end\n";
    if (kWindowsHelp[0])
        text += std::string("  ") + kWindowsHelp + "                     the same\n";
    return text + "      --version          show the version and end\n";
}

std::string usageOptions()
{
    // The compiler joins the neighbouring literals first, so each plus has the std::string from
    // columnList() on one side; without it, two pointers would be added, which does not compile.
    return "\n"
           "Foreground and regions:\n"
           "  -t, --threshold=T      foreground is grey above T, 0 to 255 (default 0);\n"
           "                         T=otsu takes it from Otsu's method, per picture\n"
           "      --invert           foreground is grey at or below T instead\n"
           "      --all-pixels       label row 0 and column 0 too\n"
           "  -c, --connectivity=N   4 (default): pixels join through an edge;\n"
           "                         8: through a corner too\n"
           "      --min-area=N       leave out regions of fewer than N pixels\n"
           "      --exclude-border   leave out regions that touch the first or last\n"
           "                         labelled row or column\n"
           "  The regions kept are numbered 1, 2, ... by their first pixel in every\n"
           "  output; the report's heading k is region k + 1.\n"
           "\n"
           "Output:\n"
           "  -f, --format=FORMAT    report (default), tsv (a header, then a row per\n"
           "                         region) or json (JSON Lines, an object per region):\n" +
           columnList() +
           "      --labels=FILE      save the label image: a 16-bit .png, or a 32-bit\n"
           "                         .tif or .tiff\n"
           "      --painted=FILE     save the painted picture, in the format of FILE's\n"
           "                         extension\n"
           "      --no-windows       write the output and end, without starting the\n"
           "                         window system\n"
           "      --threads=N        use up to N threads (default 0: as many as the\n"
           "                         CPUs this may run on); every output is the same\n"
           "                         at any N\n"
           "      --                 end of the options: what follows are pictures\n";
}

std::string usageTiles()
{
    // The branches hold nothing but literals, so either one joins its neighbours into a single
    // string. A plus or a semicolon inside them would break the statement.
    return "\n"
#ifdef _WIN32
           "Tiles of a larger picture (docs/parts.md of the sources):\n"
#else
           "Tiles of a larger picture (parts.md in /usr/share/doc/label-regions, or in\n"
           "docs/ of the sources):\n"
#endif
           "      --format=parts     write the parts of a tile for --merge: with\n"
           "      --origin=X,Y       where the tile lies in the whole picture and\n"
           "      --whole=W,H        the whole picture's size\n"
           "      --picture-id=ID    the whole picture's identity in the parts (its path,\n"
           "                         size and time, say): the merge refuses the parts\n"
           "                         of another picture\n"
           "      --merge            merge PARTS into the whole picture's table\n"
           "                         (--format=tsv or json, the filters apply here) or\n"
           "                         into the parts of their rectangle (--format=parts)\n"
           "      --name=NAME        the merged table's picture column (default -)\n"
           "      --mapping=FILE     with --merge, write every tile region's number; with\n"
           "                         a tile and --labels=FILE.tif, number its label tile\n"
           "                         as the whole picture's\n";
}

std::string usageStatus()
{
    return "\n"
           "Exit status:\n"
           "  0    the output is complete, and the windows were shown (or not asked for)\n"
           "  1    the output is incomplete: it could not be written, or the picture could\n"
           "       not be labelled, or a file asked for could not be saved\n"
           "  2    the report is complete, but the windows could not be shown\n"
           "  64   the command line is wrong; nothing is done\n"
#ifdef _WIN32
           // What %ERRORLEVEL% shows of the status 255 a POSIX shell sees.
           "  -1   the picture could not be loaded; nothing is written to standard output\n"
           "       for it\n"
           "Of many pictures, the highest of their statuses, -1 counting as 255.\n";
#else
           "  255  the picture could not be loaded; nothing is written to standard output\n"
           "       for it\n"
           "Of many pictures, the highest of their statuses.\n";
#endif
}

} // namespace

std::string usageText()
{
    // Each piece ends with a newline, and those after the first begin with one, which gives the
    // blank lines between the sections.
    return usageHead() + usageOptions() + usageTiles() + usageStatus();
}
