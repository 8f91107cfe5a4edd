// Prints the first N region colours of this platform's unseeded rand(), one
// "blue green red" line per region: what the program paints, told by the
// C library of the program's own platform, for tests that run elsewhere.

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const long regions = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    for (long k = 0; k < regions; ++k)
    {
        const int blue = std::rand() % 255;
        const int green = std::rand() % 255;
        const int red = std::rand() % 255;
        std::printf("%d %d %d\n", blue, green, red);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
