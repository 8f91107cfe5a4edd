// Extra peak memory of one labelRegions call: the process's peak resident size
// after the call less the peak before it, with the pictures already in memory.
//   label-memory SIDE FAMILY [LIMIT]   prints bytes per pixel; with LIMIT, fails above it

#include "labelling.hpp"
#include "pictures.hpp"

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf(stderr, "usage: label-memory SIDE FAMILY [LIMIT]\n");
        return 2;
    }
    const int side = std::atoi(argv[1]);
    const Family* family = nullptr;
    for (const Family& f : pictureFamilies())
        if (std::strcmp(f.name, argv[2]) == 0)
            family = &f;
    if (!family || side < 2)
    {
        std::fprintf(stderr, "label-memory: unknown family or side\n");
        return 2;
    }

    const cv::Mat grey = family->make(side);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    // The report goes nowhere; only memory is of interest.
    if (!std::freopen("/dev/null", "w", stdout))
        return 2;

    const long before = peakKilobytes();
    labelRegions(grey, colour);
    const long after = peakKilobytes();

    const double bytesPerPixel = 1024.0 * static_cast<double>(after - before) / static_cast<double>(grey.total());
    std::fprintf(stderr, "%s %dx%d: extra peak %.2f bytes per pixel (%ld MiB)\n", family->name, side, side,
                 bytesPerPixel, (after - before) / 1024);
    if (argc > 3 && bytesPerPixel > std::atof(argv[3]))
    {
        std::fprintf(stderr, "label-memory: above the limit of %s bytes per pixel\n", argv[3]);
        return 1;
    }
    return 0;
}
