#pragma once

// Threads for the stages that split their work: a few started per picture,
// each taking the next piece of it until none is left.

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

// Starts work(i) on threads i = 0, 1, ... up to `count`; fewer when the system
// refuses more (no memory for a stack, say), so the caller must not count on
// any of them.
std::vector<std::thread> startThreads(unsigned count, const std::function<void(unsigned)>& work);

void joinThreads(std::vector<std::thread>& threads) noexcept;
