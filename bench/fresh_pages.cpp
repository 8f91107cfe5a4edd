// What fresh memory costs a process, the way the labelling's large arrays get
// it: a block mapped on its own, written once from start to end. Each
// iteration maps the block, writes a byte per 4 KiB page and unmaps it.
//   fresh_pages/{huge,small}/MiB/idle_ms
// huge: with MADV_HUGEPAGE, as the labelling maps its blocks; small: without,
// as the C library maps a large malloc. idle_ms: a pause before each
// iteration, off the clock. Memory freed a moment before comes back cheap; a
// virtual machine may hand memory that stays free to its host, which then
// supplies it afresh at a far higher cost, and then only after a pause.
// The counter ms_per_MiB is the mean cost per MiB of the block.

#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;
constexpr std::size_t kHugePage = 2 * kMiB;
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
        // A huge page to spare, so that the block can start on a boundary.
        void* const mapped =
            mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
        {
            state.SkipWithError("mmap failed");
            return;
        }
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(mapped);
        char* const block = reinterpret_cast<char*>((address + kHugePage - 1) / kHugePage * kHugePage);
        if (huge)
            madvise(block, bytes, MADV_HUGEPAGE);
        for (std::size_t offset = 0; offset < bytes; offset += kSmallPage)
            block[offset] = 1;
        benchmark::ClobberMemory();
        munmap(mapped, bytes + kHugePage);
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
