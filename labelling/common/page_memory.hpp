#pragma once

// Memory for the large arrays of the labelling. Each is written once, from
// start to end or (when reserved for the most it could need) as far as it is
// used, so what its memory costs is mostly the page faults: on a large picture
// one per 4 KiB costs more time than the labelling itself. Blocks of half a
// huge page and more are therefore mapped on their own in whole huge pages,
// which turns 512 faults into one: clearing the unused part of the last one
// costs less than the faults it saves. Smaller blocks come from the usual heap.

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

// The huge page of x86-64 and of most 64-bit Arm kernels.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Blocks from this size on get pages of their own.
constexpr std::size_t kOwnPagesBytes = kHugePage / 2;

// Throws std::bad_alloc when no memory is left.
void* allocatePages(std::size_t bytes);
// Takes the block and the size it was allocated with.
void releasePages(void* block, std::size_t bytes) noexcept;
// The same, all bytes zero: a fresh mapping already is, so only a small block
// from the heap is cleared. A large array of counts or links that stay mostly
// zero then costs nothing where it is never written.
void* allocateZeroedPages(std::size_t bytes);

struct PageRelease
{
    std::size_t bytes = 0;
    void operator()(void* block) const noexcept
    {
        releasePages(block, bytes);
    }
};

// An array of n zeros that owns its pages.
template <typename T>
using ZeroedArray = std::unique_ptr<T[], PageRelease>;

template <typename T>
ZeroedArray<T> makeZeroedArray(std::size_t n)
{
    if (n > std::size_t(-1) / sizeof(T))
        throw std::bad_array_new_length();
    return ZeroedArray<T>(static_cast<T*>(allocateZeroedPages(n * sizeof(T))), PageRelease{n * sizeof(T)});
}

// A vector whose resize leaves new elements uninitialised, for arrays that are
// written in full before they are read: zeroing them first would touch every
// byte twice. Large ones get memory of their own in huge pages.
template <typename T>
struct UninitialisedAllocator : std::allocator<T>
{
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocatePages(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept
    {
        releasePages(block, n * sizeof(T));
    }
    template <typename U>
    struct rebind
    {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {
    }
    // Construction with arguments is left to allocator_traits' default.
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
};
template <typename T>
using Buffer = std::vector<T, UninitialisedAllocator<T>>;
