#pragma once

// The regions' colours: the sequence of the platform's unseeded rand(), made
// by a generator of the painting's own. Every call starts it afresh, so the
// same picture always gets the same colours, and the C library's generator is
// never read or moved: a caller's rand() and a second call on another thread
// are left alone.

#include <cstdint>

#if defined(_WIN32)

// The Microsoft C runtime's rand(): a linear congruential generator on 32
// bits whose draws are bits 16 to 30, from its default seed, 1.
struct ColourGenerator
{
    std::uint32_t state = 1;
};

inline ColourGenerator makeColourGenerator()
{
    return ColourGenerator{};
}

inline int nextDraw(ColourGenerator& generator)
{
    generator.state = generator.state * 214013u + 2531011u;
    return static_cast<int>((generator.state >> 16) & 0x7FFFu);
}

#else

// glibc's rand() in its default state, the one srand(1) sets: random()'s
// additive generator of degree 31 and separation 3,
//
//     x[n] = x[n - 31] + x[n - 3]  (mod 2^32),  each draw x[n] >> 1,
//
// seeded by x[0] = 1, x[i] = 16807 x[i - 1] mod (2^31 - 1) for i < 31, with
// the first 310 words thrown away (glibc's srandom_r; the same words as
// initstate_r and random_r give). Other C libraries have other sequences;
// this one is used wherever the C library is not Microsoft's.
constexpr int kGeneratorDegree = 31;
constexpr int kGeneratorSeparation = 3;

struct ColourGenerator
{
    std::uint32_t words[kGeneratorDegree];
    int front; // the next word to make: words[front] += words[rear]
    int rear;
};

ColourGenerator makeColourGenerator();

inline int nextDraw(ColourGenerator& generator)
{
    std::uint32_t& word = generator.words[generator.front];
    word += generator.words[generator.rear];
    if (++generator.front == kGeneratorDegree)
        generator.front = 0;
    if (++generator.rear == kGeneratorDegree)
        generator.rear = 0;
    return static_cast<int>(word >> 1);
}

#endif

// A region's colour: blue, green and red from three draws in that order, each
// the draw % 255, so that no channel is ever 255; packed as 0x00RRGGBB.
inline std::uint32_t nextColour(ColourGenerator& generator)
{
    const std::uint32_t blue = static_cast<std::uint32_t>(nextDraw(generator) % 255);
    const std::uint32_t green = static_cast<std::uint32_t>(nextDraw(generator) % 255);
    const std::uint32_t red = static_cast<std::uint32_t>(nextDraw(generator) % 255);
    return blue | green << 8 | red << 16;
}
