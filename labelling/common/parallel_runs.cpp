/*
 * Settles how many threads a call may use and spreads numbered pieces of work over them. The
 * calling thread takes piece 0 and those no thread could be started for, then joins the others.
 * Exceptions wait until every piece has ended, and the lowest-numbered one is rethrown, not the
 * earliest.
 */
#include "common/parallel_runs.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

unsigned usableCpus()
{
#if defined(__linux__)
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&cpus), 1));
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
    {
        unsigned count = 0;
        // Each round clears the lowest set bit: 1011 takes three.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned threadsFor(unsigned threads)
{
    return threads == 0 ? usableCpus() : threads;
}

void runInParallel(unsigned count, const std::function<void(unsigned)>& work)
{
    // One slot per piece, so threads store failures without a lock.
    std::vector<std::exception_ptr> failures(count);
    auto run = [&](unsigned k) noexcept {
        try
        {
            work(k);
        }
        catch (...)
        {
            failures[k] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count > 0 ? count - 1 : 0);
    unsigned started = 1;
    try
    {
        for (; started < count; ++started)
            threads.emplace_back(run, started);
    }
    catch (const std::system_error&)
    {
    }
    if (count > 0)
        run(0);
    // If starting thread 2 of 4 fails, started stays 2 and pieces 2 and 3 run here.
    for (unsigned k = started; k < count; ++k)
        run(k);
    for (std::thread& thread : threads)
        thread.join();
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

void runInParallel(unsigned count, bool worthThreads, const std::function<void(unsigned)>& work)
{
    if (worthThreads)
    {
        runInParallel(count, work);
        return;
    }
    // Unlike the threaded path, an exception here skips the remaining pieces.
    for (unsigned k = 0; k < count; ++k)
        work(k);
}
