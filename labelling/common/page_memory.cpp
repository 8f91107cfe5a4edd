#include "common/page_memory.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
#define LABELLING_OWN_PAGES 1

std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// Zeroed pages, 2 MiB-aligned, in huge pages where the kernel has them.
void* mapPages(std::size_t bytes)
{
    if (bytes > ~std::size_t(0) - 2 * kHugePage)
        throw std::bad_alloc();
    // Mapped with a huge page to spare, then trimmed to an aligned block.
    const std::size_t length = roundUp(bytes, kHugePage);
    void* const mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const start = static_cast<char*>(mapped);
    char* const block = start + (kHugePage - reinterpret_cast<std::uintptr_t>(start) % kHugePage) % kHugePage;
    if (block != start)
        munmap(start, static_cast<std::size_t>(block - start));
    // The spare huge page less what went before the block: never nothing.
    munmap(block + length, kHugePage - static_cast<std::size_t>(block - start));
    // Only advice: without it the block still works, in small pages.
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void unmapPages(void* block, std::size_t bytes) noexcept
{
    munmap(block, roundUp(bytes, kHugePage));
}

#elif defined(_WIN32)
#define LABELLING_OWN_PAGES 1

// Large pages need a privilege that a user rarely has, so the large blocks are
// plain committed pages of their own; what they save is the clearing, since
// Windows hands out committed pages zeroed, and nothing is touched before use.
void* mapPages(std::size_t bytes)
{
    void* const block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void unmapPages(void* block, std::size_t) noexcept
{
    VirtualFree(block, 0, MEM_RELEASE);
}

#endif

} // namespace

#if defined(LABELLING_OWN_PAGES)

void* allocatePages(std::size_t bytes)
{
    return bytes < kOwnPagesBytes ? ::operator new(bytes) : mapPages(bytes);
}

void* allocateZeroedPages(std::size_t bytes)
{
    void* const block = allocatePages(bytes);
    if (bytes < kOwnPagesBytes)
        std::memset(block, 0, bytes);
    return block;
}

void releasePages(void* block, std::size_t bytes) noexcept
{
    if (bytes < kOwnPagesBytes)
        ::operator delete(block);
    else
        unmapPages(block, bytes);
}

#else

void* allocatePages(std::size_t bytes)
{
    return ::operator new(bytes);
}

void* allocateZeroedPages(std::size_t bytes)
{
    void* const block = ::operator new(bytes);
    std::memset(block, 0, bytes);
    return block;
}

void releasePages(void* block, std::size_t) noexcept
{
    ::operator delete(block);
}

#endif
