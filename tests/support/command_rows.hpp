#pragma once

// The command line's rows that hold on both platforms: the arguments, the
// files of a fresh folder, standard input, and what a run shows. The Linux
// test takes them as they are, the Windows one under Wine with CR LF line ends
// and the report in its Windows bytes.

#include <ostream>
#include <string>
#include <vector>

enum class Output
{
    nothing,
    report,  // the sample's report, byte for byte
    pattern, // matches `stdoutPattern`
};

struct CommandRow
{
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> files; // the sample under each name; "garbage.bmp" is not a picture; "NAME/" a folder
    const char* stdinFile;          // nullptr: none; else a file of the folder, or "" for an empty one
    Output output;
    int status;
    std::string stderrPattern;      // the whole of standard error, its lines ended by \n
    std::string stdoutPattern = ""; // with Output::pattern
};

inline void PrintTo(const CommandRow& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<CommandRow> sharedCommandRows();

// A pattern's line ends, an escaped \n or a newline, as CR LF.
std::string withCrLf(const std::string& pattern);
