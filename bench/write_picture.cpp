// Writes a benchmark picture as a file the programs load:
//   label-picture FAMILY SIDE PATH   the family's picture, as a 24-bit BMP
//   label-picture --list             the families, one a line

#include "pictures.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0)
    {
        for (const Family& f : pictureFamilies())
            std::puts(f.name);
        return 0;
    }
    if (argc != 4)
    {
        std::fputs("usage: label-picture FAMILY SIDE PATH | --list\n", stderr);
        return 2;
    }
    const int side = std::atoi(argv[2]);
    for (const Family& f : pictureFamilies())
        if (std::strcmp(f.name, argv[1]) == 0)
        {
            // A user's picture is colour: the programs convert it.
            cv::Mat colour;
            cv::cvtColor(f.make(side), colour, cv::COLOR_GRAY2BGR);
            return cv::imwrite(argv[3], colour) ? 0 : 1;
        }
    std::fprintf(stderr, "label-picture: no family %s\n", argv[1]);
    return 2;
}
