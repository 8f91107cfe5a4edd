#include "worker_threads.hpp"

#include <atomic>
#include <exception>
#include <mutex>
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

void runTasks(std::size_t tasks, unsigned threads, const std::function<void(std::size_t)>& task)
{
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    auto work = [&](unsigned) {
        try
        {
            for (std::size_t k; (k = next.fetch_add(1)) < tasks;)
                task(k);
        }
        catch (...)
        {
            next.store(tasks);
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers = threads > 1 ? startThreads(threads - 1, work) : std::vector<std::thread>();
    work(0);
    joinThreads(helpers);
    if (failure)
        std::rethrow_exception(failure);
}
