#pragma once

// Memory for the large arrays of the labelling. Each of them is written from
// start to end once, right after it is allocated, so what it costs is mostly
// the page faults: on a large picture one per 4 KiB costs more time than the
// labelling itself. Blocks of half a huge page and more are therefore mapped
// on their own in whole huge pages, which turns 512 faults into one: clearing
// the unused part of the last one costs less than the faults it saves. Smaller
// blocks come from the usual heap.

#include <cstddef>

// The huge page of x86-64 and of most 64-bit Arm kernels.
constexpr std::size_t kHugePage = std::size_t(2) << 20;

// Throws std::bad_alloc when no memory is left.
void* allocatePages(std::size_t bytes);
// Takes the block and the size it was allocated with.
void releasePages(void* block, std::size_t bytes) noexcept;
