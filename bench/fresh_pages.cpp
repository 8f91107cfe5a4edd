// What fresh memory costs a process: a 48 MiB block, allocated, written once
// from start to end (a byte per 4 KiB page) and released.
//   fresh_pages/{huge,small}/MiB/idle_ms
// huge: from allocatePages, as the labelling gets its large arrays, in huge
// pages; small: from malloc, as the C library maps a large block, in 4 KiB
// pages. idle_ms: a pause before each iteration, off the clock. Memory freed a
// moment before comes back cheap; a virtual machine may hand memory that stays
// free to its host, which then supplies it afresh at a far higher cost, and
// then only after a pause. The counter ms_per_MiB is the mean cost per MiB.

#include <benchmark/benchmark.h>

#include "common/page_memory.hpp"

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kSmallPage = 4096;

void freshPages(benchmark::State& state, bool huge)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) * kMiB;
    const auto idle = std::chrono::milliseconds(state.range(1));
    double milliseconds = 0;
    for (auto _ : state)
    {
        std::this_thread::sleep_for(idle);
        const auto start = std::chrono::steady_clock::now();
        char* const block = static_cast<char*>(huge ? allocatePages(bytes) : std::malloc(bytes));
        if (!block)
            throw std::bad_alloc();
        for (std::size_t offset = 0; offset < bytes; offset += kSmallPage)
            block[offset] = 1;
        benchmark::ClobberMemory();
        if (huge)
            releasePages(block, bytes);
        else
            std::free(block);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        milliseconds += took.count() * 1e3;
    }
    state.counters["ms_per_MiB"] =
        milliseconds / static_cast<double>(state.iterations()) / static_cast<double>(state.range(0));
}

void freshPagesArguments(benchmark::internal::Benchmark* b)
{
    // 48 MiB: a 4096² picture in colour. 2500 ms: longer than the 2 s after
    // which Linux's free page reporting hands free blocks to the host.
    b->ArgNames({"MiB", "idle_ms"})
        ->Args({48, 0})
        ->Args({48, 2500})
        ->Iterations(8)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK_CAPTURE(freshPages, huge, true)->Apply(freshPagesArguments);
BENCHMARK_CAPTURE(freshPages, small, false)->Apply(freshPagesArguments);

BENCHMARK_MAIN();
