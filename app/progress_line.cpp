#include "progress_line.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#define close _close
#define dup _dup
#define isatty _isatty
#define write _write
#else
#include <unistd.h>
#endif

namespace {

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(100);

// What the line says now, into `text`; its length.
std::size_t describe(const ProgressLine& line, char* text, std::size_t size)
{
    if (line.phase.load() == RunPhase::loading)
        return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: loading %s", line.picture.c_str()));
    const LabellingProgress& progress = line.labelling;
    const LabellingStage stage = progress.stage.load(std::memory_order_acquire);
    const std::uint64_t steps = progress.steps.load(std::memory_order_relaxed);
    const std::uint64_t done = progress.done.load(std::memory_order_relaxed);
    // The report's size is an estimate: the line never claims it done early.
    const unsigned percent = steps > 0 ? static_cast<unsigned>(std::min<std::uint64_t>(99, 100 * done / steps)) : 0;
    switch (stage)
    {
    case LabellingStage::waiting:
        return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: converting to grey"));
    case LabellingStage::scanning:
        return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: scanning rows, %u %%", percent));
    case LabellingStage::grouping:
        return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: grouping the regions"));
    case LabellingStage::reporting:
        return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: writing the report, %u %%", percent));
    case LabellingStage::done:
        break;
    }
    return static_cast<std::size_t>(std::snprintf(text, size, "label-regions: finishing"));
}

// Blanks the line that was shown, under the lock.
void blankLine(ProgressLine& line)
{
    if (line.shownWidth == 0)
        return;
    char blank[256];
    std::size_t at = 0;
    blank[at++] = '\r';
    for (std::size_t k = 0; k < line.shownWidth && at + 1 < sizeof blank; ++k)
        blank[at++] = ' ';
    blank[at++] = '\r';
    (void)!write(line.terminal, blank, static_cast<unsigned>(at));
    line.shownWidth = 0;
}

// The ticker redraws the line every tick once the run has lasted a second,
// on standard error as it was when the run began (the loading holds back
// what is written to it meanwhile). It writes with write(), a fixed buffer
// and snprintf: nothing on the heap.
void* tick(void* to)
{
    ProgressLine& line = *static_cast<ProgressLine*>(to);
    char text[200];
    char padded[256];
    while (line.stopped.wait_for(kTick) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() - line.start < kQuietFor)
            continue;
        std::size_t length = std::min(describe(line, text, sizeof text), sizeof text - 1);
        // "\r", the text, and blanks over what the last line had beyond it.
        std::size_t at = 0;
        padded[at++] = '\r';
        std::memcpy(padded + at, text, length);
        at += length;
        const std::lock_guard<std::mutex> hold(line.lock);
        for (std::size_t k = length; k < line.shownWidth && at < sizeof padded; ++k)
            padded[at++] = ' ';
        (void)!write(line.terminal, padded, static_cast<unsigned>(at));
        line.shownWidth = std::max(line.shownWidth, length);
    }
    return nullptr;
}

} // namespace

void startProgressLine(ProgressLine& line, const std::string& picture)
{
    line.start = std::chrono::steady_clock::now();
    line.picture = picture == "-" ? "standard input" : picture;
    if (!isatty(2) || isatty(1))
        return;
    line.terminal = dup(2);
    if (line.terminal < 0)
        return;
    line.stopped = line.stop.get_future();
    line.running = pthread_create(&line.ticker, nullptr, tick, &line) == 0;
    if (!line.running)
    {
        close(line.terminal);
        line.terminal = -1;
    }
}

void writeAboveProgressLine(ProgressLine& line, const std::string& text)
{
    if (!line.running)
    {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        return;
    }
    const std::lock_guard<std::mutex> hold(line.lock);
    blankLine(line);
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void stopProgressLine(ProgressLine& line)
{
    if (!line.running)
        return;
    line.stop.set_value();
    pthread_join(line.ticker, nullptr);
    line.running = false;
    blankLine(line);
    close(line.terminal);
    line.terminal = -1;
}
