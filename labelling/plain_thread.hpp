#pragma once

// Threads for the painting and the report's makers that take nothing from the
// C library's heap, at their start or at their end. A std::thread frees its
// start state on the new thread, and glibc then gives that thread a heap of
// its own (an arena: 64 MiB of address space, kept to the end of the
// process); how many there are then depends on how the threads' ends happen
// to overlap, and so whether a run fits an address-space limit (ulimit -v)
// would change from run to run. Here the task belongs to the caller, who
// joins the thread before the task goes (a PlainThread declared after its
// task does so as it goes); the thread only runs it.

#include <pthread.h>

// Joined, if it runs, when it goes: it may not be copied or moved.
struct PlainThread
{
    pthread_t handle{};
    bool running = false;

    PlainThread() = default;
    PlainThread(const PlainThread&) = delete;
    PlainThread& operator=(const PlainThread&) = delete;
    ~PlainThread();
};

template <typename Task>
void* runPlainTask(void* task)
{
    (*static_cast<Task*>(task))();
    return nullptr;
}

// Runs task() on a new thread; false, with nothing started, when the system
// has no thread to give. The task must not throw and must outlive the join.
template <typename Task>
bool startPlainThread(PlainThread& thread, Task& task)
{
    thread.running = pthread_create(&thread.handle, nullptr, runPlainTask<Task>, &task) == 0;
    return thread.running;
}

inline void joinPlainThread(PlainThread& thread) noexcept
{
    if (thread.running)
        pthread_join(thread.handle, nullptr);
    thread.running = false;
}

inline PlainThread::~PlainThread()
{
    joinPlainThread(*this);
}
