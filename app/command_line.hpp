#pragma once

// What the command line asks for: label-regions [OPTION]... [PICTURE].

#include <string>

enum class Request
{
    label,   // label the picture
    help,    // the usage text on standard output
    version, // the version on standard output
    misuse   // a usage error: `problem` says what
};

struct CommandLine
{
    Request request = Request::label;
    std::string picture = "img.bmp"; // a path; "-" is standard input
    bool windows = true;             // false with --no-windows
    std::string problem;             // with Request::misuse
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// The usage text, in the program's encoding, ending in a newline.
std::string usageText();
