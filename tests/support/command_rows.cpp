/*
 * Supplies the command-line cases that the tests of both platforms run, and adapts their expected
 * text to CR LF line ends. The cases are plain data, built afresh at each call. Their expected
 * texts are patterns in which a line end has two spellings, a backslash with an n or a real
 * newline, and the conversion knows both, so a row is written once for both platforms.
 */
#include "command_rows.hpp"

#include "reference.hpp"

namespace {

// Used by the rows that expect the report or a picture that cannot be read; the rows for usage
// errors, the version and the table go without it.
constexpr char kNoWindows[] = "--no-windows";

} // namespace

// Returns a new list, so a caller may change its rows freely. The table rows call
// tableHeaderLine() while the list is built, which keeps their header in step with tableColumns().
std::vector<CommandRow> sharedCommandRows()
{
    // Dots and parentheses in the expected texts are escaped because these are patterns. Status 64
    // goes with the messages that point to --help, 255 with a picture that cannot be read, and 1
    // with a labels file that fails although the report is still shown.
    return {
        CommandRow{"NoWindows", {kNoWindows}, {"img.bmp"}, nullptr, Output::report, 0, ""},
        CommandRow{"Version", {"--version"}, {}, nullptr, Output::pattern, 0, "", "^label-regions 1\\.0\\.0\\n$"},
        CommandRow{"UnknownOption", {"--bogus"}, {"img.bmp"}, nullptr, Output::nothing, 64,
                   "label-regions: unknown option '--bogus'; see 'label-regions --help'\\n"},
        CommandRow{"UsageErrorAfterHelp", {"--help", "--bogus"}, {}, nullptr, Output::nothing, 64,
                   "label-regions: unknown option '--bogus'; see 'label-regions --help'\\n"},
        CommandRow{"SecondPicture", {"a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"}, nullptr, Output::nothing, 64,
                   "label-regions: one picture only: 'b\\.bmp' after 'a\\.bmp'; see 'label-regions --help'\\n"},
        CommandRow{"PictureNamed", {kNoWindows, "other.bmp"}, {"other.bmp"}, nullptr, Output::report, 0, ""},
        CommandRow{"StandardInput", {kNoWindows, "-"}, {"input"}, "input", Output::report, 0, ""},
        CommandRow{"EndOfOptions", {kNoWindows, "--", "-odd.bmp"}, {"-odd.bmp"}, nullptr, Output::report, 0, ""},
        CommandRow{"Missing", {kNoWindows, "missing.png"}, {}, nullptr, Output::nothing, 255,
                   "label-regions: missing\\.png: no such file\\n"},
        CommandRow{"EmptyName", {kNoWindows, ""}, {}, nullptr, Output::nothing, 255,
                   "label-regions: '': no such file\\n"},
        CommandRow{"NotAPicture", {kNoWindows, "garbage.bmp"}, {"garbage.bmp"}, nullptr, Output::nothing, 255,
                   "label-regions: garbage\\.bmp: not a picture it can read \\(a format it does not know, or a "
                   "damaged file\\)\\n"},
        CommandRow{"Table", {"--format=tsv"}, {"img.bmp"}, nullptr, Output::pattern, 0, "",
                   "^" + tableHeaderLine() +
                   "img\\.bmp\t1\t40\t40\t14661\t40\t40\t181\t101\t130\\.000\t88\\.840\n"},
        CommandRow{"TableShortClustered", {"-ftsv", "-c", "4", "-t0"}, {"img.bmp"}, nullptr, Output::pattern, 0, "",
                   "^" + tableHeaderLine() +
                   "img\\.bmp\t1\t40\t40\t14661\t40\t40\t181\t101\t130\\.000\t88\\.840\n"},
        CommandRow{"ValueOptionTwice", {"--labels=a.tif", "--labels=b.tif"}, {"img.bmp"}, nullptr, Output::nothing,
                   64, "label-regions: option '--labels' is given twice; see 'label-regions --help'\\n"},
        CommandRow{"ShortValueOptionTwice", {"-t", "3", "-c8", "-t5"}, {"img.bmp"}, nullptr, Output::nothing, 64,
                   "label-regions: option '-t' is given twice; see 'label-regions --help'\\n"},
        CommandRow{"NameWithoutMerge", {"-f", "tsv", "--name=x"}, {"img.bmp"}, nullptr, Output::nothing, 64,
                   "label-regions: '--name' names the merged table's picture: it is for '--merge'; see "
                   "'label-regions --help'\\n"},
        CommandRow{"ThresholdTooHigh", {"--threshold=300"}, {"img.bmp"}, nullptr, Output::nothing, 64,
                   "label-regions: invalid value '300' for '--threshold': give a grey value from 0 to 255, or "
                   "'otsu'; see 'label-regions --help'\\n"},
        CommandRow{"SeveralPicturesWithLabels", {"-f", "tsv", "--labels=l.png", "a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"},
                   nullptr, Output::nothing, 64,
                   "label-regions: one picture only with '--labels': 'b\\.bmp' after 'a\\.bmp'; see "
                   "'label-regions --help'\\n"},
        CommandRow{"SeveralPicturesWithPainted", {"-fjson", "--painted=p.png", "a.bmp", "b.bmp"}, {"a.bmp", "b.bmp"},
                   nullptr, Output::nothing, 64,
                   "label-regions: one picture only with '--painted': 'b\\.bmp' after 'a\\.bmp'; see "
                   "'label-regions --help'\\n"},
        CommandRow{"LabelsInAMissingFolder", {kNoWindows, "--labels=none/l.png"}, {"img.bmp"}, nullptr,
                   Output::report, 1, "label-regions: none/l\\.png: no such folder\\n"},
    };
}

// Copies the pattern character by character and widens only its line ends: a real newline becomes
// the two bytes CR LF, a written \n becomes the four characters \r\n.
std::string withCrLf(const std::string& pattern)
{
    std::string crLf;
    for (std::size_t i = 0; i < pattern.size(); ++i)
    {
        // A \n right after another backslash is copied unchanged: there the first backslash
        // escapes the second, and the n is a plain letter. At the last character compare() sees
        // one character only and cannot match.
        if (pattern.compare(i, 2, "\\n") == 0 && (i == 0 || pattern[i - 1] != '\\'))
        {
            // Both characters of the written \n are consumed here, one by the extra step and one
            // by the loop, or the n would be copied a second time.
            crLf += "\\r\\n";
            ++i;
        }
        else if (pattern[i] == '\n')
            crLf += "\r\n";
        else
            crLf += pattern[i];
    }
    return crLf;
}
