#pragma once

// Work split over threads of the call's own, started and joined within it:
// nothing outlives the call and nothing of the process is changed.

#include <cstddef>
#include <functional>

// Below this many labels, segments or pixels a stage that splits as the
// raster pass's stripes do runs faster on one thread than the threads start.
constexpr std::size_t kThreadWork = std::size_t(1) << 18;

// The CPUs this process may run on: its affinity mask, which a batch
// scheduler or taskset narrows, rather than the machine's count.
unsigned usableCpus();

// The threads a call may use when asked for `threads`: 0 means usableCpus().
unsigned threadsFor(unsigned threads);

// Runs work(0) ... work(count - 1), each on a thread of its own, this one
// running work(0), and returns when all have ended; the first exception any
// of them threw is then rethrown. Where no thread can be started the rest
// run here, one after another, with the same results.
void runInParallel(unsigned count, const std::function<void(unsigned)>& work);

// The same when `worthThreads`, else work(0) ... work(count - 1) here, one
// after another: for steps that split as the stripes do but whose work may
// be too little to pay for a thread each.
void runInParallel(unsigned count, bool worthThreads, const std::function<void(unsigned)>& work);
