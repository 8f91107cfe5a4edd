#pragma once

// Threads for the stages that split their work: a few started per picture,
// each taking the next task until none is left.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Starts work(i) on threads i = 0, 1, ... up to `count`; fewer when the system
// refuses more (no memory for a stack, say), so the caller must not count on
// any of them.
std::vector<std::thread> startThreads(unsigned count, const std::function<void(unsigned)>& work);

void joinThreads(std::vector<std::thread>& threads) noexcept;

// Runs task(k) for every k in [0, tasks) on up to `threads` threads, this one
// among them, and returns when all are done; the first exception a task threw
// is thrown again here, and the tasks not begun by then are left out.
void runTasks(std::size_t tasks, unsigned threads, const std::function<void(std::size_t)>& task);
