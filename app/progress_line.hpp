#pragma once

// A one-line indicator of a long run on standard error: the stage and how
// far it is, shown once the run has lasted a second, cleared when the report
// is done.

#include "labelling.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

enum class RunPhase
{
    loading,
    labelling,
};

struct ProgressLine
{
    bool running = false;
    std::thread ticker;
    std::promise<void> stop;
    std::future<void> stopped;
    std::chrono::steady_clock::time_point start;
    std::string picture;                  // its name, for the loading stage
    std::atomic<RunPhase> phase{RunPhase::loading};
    LabellingProgress labelling;
    int terminal = -1;                    // standard error as it was at the start
    std::mutex lock;                      // the terminal's, while the line is drawn
    std::size_t shownWidth = 0;           // of the line on the terminal, 0: none
};

// Starts the indicator when standard error is a terminal and standard output
// is not (the report would run through the line on one terminal); otherwise
// nothing is ever shown.
void startProgressLine(ProgressLine& line, const std::string& picture);
// Writes `text` to standard error with the line out of its way: the line is
// drawn again below it.
void writeAboveProgressLine(ProgressLine& line, const std::string& text);
// Clears the line, if one was shown, and stops the indicator.
void stopProgressLine(ProgressLine& line);
