/*
 * Runs the work on up to count threads, each given its own index, and joins them later; when a
 * start fails, the threads already running are kept and returned.
 */
#include "worker_threads.hpp"

#include <new>
#include <system_error>

std::vector<std::thread> startThreads(unsigned count, const std::function<void(unsigned)>& work)
{
    std::vector<std::thread> threads;
    try
    {
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            threads.emplace_back(work, i);
    }
    catch (const std::system_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    return threads;
}

void joinThreads(std::vector<std::thread>& threads) noexcept
{
    for (std::thread& thread : threads)
        thread.join();
    threads.clear();
}
