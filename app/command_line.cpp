#include "command_line.hpp"

#include "texts.hpp"


CommandLine parseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    bool options = true;
    bool pictureGiven = false;
    auto misuse = [&](const std::string& problem) {
        line.request = Request::misuse;
        line.problem = problem;
        return line;
    };
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (options && argument == "--")
        {
            options = false;
            continue;
        }
        if (options && (argument == "-h" || argument == "--help" || argument == kWindowsHelp))
        {
            line.request = Request::help;
            return line;
        }
        if (options && argument == "--version")
        {
            line.request = Request::version;
            return line;
        }
        if (options && argument == "--no-windows")
        {
            line.windows = false;
            continue;
        }
        // "-" alone is standard input, a picture like any other.
        if (options && argument.size() > 1 && argument[0] == '-')
            return misuse("unknown option '" + argument + "'");
        if (pictureGiven)
            return misuse("one picture only: '" + argument + "' after '" + line.picture + "'");
        line.picture = argument;
        pictureGiven = true;
    }
    return line;
}

std::string usageText()
{
    std::string text = "Usage: label-regions [OPTION]... [PICTURE]\n"
                       "Label the 4-connected foreground regions (every pixel whose grey value is not\n"
                       "0; row 0 and column 0 are not scanned) of PICTURE, img.bmp in the working\n"
                       "directory unless given; - reads the picture from standard input. Standard\n"
                       "output gets the number of every scanned row, then for every region a heading\n"
                       "and a line of its pixels, (x,y), each. Then two windows show the picture in\n"
                       "grey (";
    text += kGreyWindow;
    text += ") and with every region painted in its own colour (";
    text += kColourWindow;
    text += "), until a\n"
            "key is pressed in one of them or both are closed.\n"
            "\n"
            "  -h, --help       show this help and end\n";
    if (kWindowsHelp[0])
        text += std::string("  ") + kWindowsHelp + "               the same\n";
    text += "      --version    show the version and end\n"
            "      --no-windows write the report and end, without starting the window system\n"
            "      --           end of the options: what follows is the picture\n"
            "\n"
            "Exit status:\n"
            "  0    the report is complete, and the windows were shown (or not asked for)\n"
            "  1    the report is incomplete: it could not be written, or the picture could\n"
            "       not be labelled\n"
            "  2    the report is complete, but the windows could not be shown\n"
            "  64   the command line is wrong; nothing is done\n"
            "  255  the picture could not be loaded; nothing is written to standard output\n";
    return text;
}
