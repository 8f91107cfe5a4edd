/*
 * Fills the 31 words from the seed 1, then makes and drops 310 draws, so a caller's first nextDraw
 * continues after them.
 */
#include "outputs/colour_generator.hpp"

#if !defined(_WIN32)

ColourGenerator makeColourGenerator()
{
    ColourGenerator generator{};
    // 16807 x mod (2^31 - 1) without overflow (Schrage's method), as glibc
    // seeds it.
    std::int32_t word = 1;
    generator.words[0] = 1;
    for (int i = 1; i < kGeneratorDegree; ++i)
    {
        const std::int32_t high = word / 127773;
        const std::int32_t low = word % 127773;
        word = 16807 * low - 2836 * high;
        if (word < 0)
            word += 2147483647;
        generator.words[i] = static_cast<std::uint32_t>(word);
    }
    // The first draw adds words[0] to words[3]; both indices then advance together and wrap at 31.
    generator.front = kGeneratorSeparation;
    generator.rear = 0;
    for (int i = 0; i < 10 * kGeneratorDegree; ++i)
        nextDraw(generator);
    return generator;
}

#endif
