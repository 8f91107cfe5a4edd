/*
 * Cleans up when SIGINT, SIGTERM or SIGHUP ends the run on a POSIX system: the handler blanks a
 * terminal line and removes registered files, then lets the signal take its default course.
 * setLineToClear and removeOnSignal leave their data in static storage, which the handler reads
 * without a lock. Calls of catchEndingSignals and releaseEndingSignals are counted, so each needs
 * its partner.
 */
#include "ending_signals.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifndef _WIN32
#include <signal.h>
#endif

#include "descriptors.hpp"

namespace {

constexpr std::size_t kWidestLine = 250;

std::atomic<int> lineTerminal{-1};
std::atomic<std::size_t> lineWidth{0};

// The files a signal removes: fixed slots, so that the handler reads only
// what was written before a slot was marked taken.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kLongestPath = 4096;
char slotPaths[kSlots][kLongestPath];
std::atomic<bool> slotTaken[kSlots];

#ifndef _WIN32
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignals = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction keptActions[kSignals];
bool caught[kSignals] = {};
int holders = 0;
std::mutex holding;

// Undoes what the run would leave, then lets the signal do what it would
// have done.
extern "C" void undoAndEnd(int signal)
{
    blankColumns(lineTerminal.load(), lineWidth.load());
    for (std::size_t k = 0; k < kSlots; ++k)
        if (slotTaken[k].load(std::memory_order_acquire))
            unlink(slotPaths[k]);
    struct sigaction standard;
    std::memset(&standard, 0, sizeof standard);
    standard.sa_handler = SIG_DFL;
    // The signal is blocked while its own handler runs, so the raised one arrives when the handler
    // returns, with the default action already back.
    sigaction(signal, &standard, nullptr);
    raise(signal);
}
#endif

} // namespace

void catchEndingSignals()
{
#ifndef _WIN32
    const std::lock_guard<std::mutex> guard(holding);
    if (holders++ > 0)
        return;
    for (std::size_t k = 0; k < kSignals; ++k)
    {
        struct sigaction now;
        // A signal that is ignored, as SIGHUP is under nohup, or that has another handler is left
        // alone, and caught stays false for it.
        if (sigaction(kEndingSignals[k], nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue;
        struct sigaction undoing;
        std::memset(&undoing, 0, sizeof undoing);
        undoing.sa_handler = undoAndEnd;
        sigemptyset(&undoing.sa_mask);
        caught[k] = sigaction(kEndingSignals[k], &undoing, &keptActions[k]) == 0;
    }
#endif
}

void releaseEndingSignals()
{
#ifndef _WIN32
    const std::lock_guard<std::mutex> guard(holding);
    if (holders == 0 || --holders > 0)
        return;
    for (std::size_t k = 0; k < kSignals; ++k)
        if (caught[k])
        {
            sigaction(kEndingSignals[k], &keptActions[k], nullptr);
            caught[k] = false;
        }
#endif
}

void setLineToClear(int terminal, std::size_t width)
{
    lineTerminal.store(terminal);
    lineWidth.store(width);
}

void blankColumns(int terminal, std::size_t width)
{
    if (terminal < 0 || width == 0)
        return;
    // A width of 3 writes 5 bytes: a return, three spaces and a return. The limit of 250 fills the
    // 252 bytes exactly.
    width = std::min(width, kWidestLine);
    char blank[kWidestLine + 2];
    std::memset(blank, ' ', sizeof blank);
    blank[0] = '\r';
    blank[width + 1] = '\r';
    (void)!descriptors::write(terminal, blank, static_cast<unsigned>(width + 2));
}

int removeOnSignal(const std::string& path)
{
    if (path.size() >= kLongestPath)
        return -1;
    static std::mutex taking;
    const std::lock_guard<std::mutex> guard(taking);
    for (std::size_t k = 0; k < kSlots; ++k)
        if (!slotTaken[k].load(std::memory_order_relaxed))
        {
            std::memcpy(slotPaths[k], path.c_str(), path.size() + 1);
            // Marked only once the whole path is copied: release here and acquire in the handler
            // keep it from reading a half-written path.
            slotTaken[k].store(true, std::memory_order_release);
            return static_cast<int>(k);
        }
    return -1;
}

void keepOnSignal(int slot)
{
    // A slot of -1, from a path that was too long or with all slots taken, is ignored.
    if (slot >= 0)
        slotTaken[static_cast<std::size_t>(slot)].store(false, std::memory_order_release);
}
