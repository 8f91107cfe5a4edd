#include "progress_line.hpp"

#include "ending_signals.hpp"
#include "shown_name.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#endif

#include "descriptors.hpp"

namespace {

constexpr std::size_t kWidestLine = 250; // columns the line ever takes

// The terminal's width now, read at each tick: a line as wide as the
// terminal would wrap, and each redraw would leave a copy behind.
std::size_t usableColumns(int terminal)
{
    std::size_t columns = 80;
#ifdef _WIN32
    (void)terminal;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize size;
    if (ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        columns = size.ws_col;
#endif
    // The last column stays free: a terminal wraps when it is written.
    return std::min(columns > 1 ? columns - 1 : 1, kWidestLine);
}

constexpr auto kQuietFor = std::chrono::seconds(1);
constexpr auto kTick = std::chrono::milliseconds(100);

// The words of a stage: whole, and short for a narrow terminal.
struct StageWords
{
    const char* whole;
    const char* brief;
    bool counted; // a percentage follows
};

StageWords stageWords(LabellingStage stage)
{
    switch (stage)
    {
    case LabellingStage::waiting:
        return {"converting to grey", "grey", false};
    case LabellingStage::scanning:
        return {"scanning rows", "scanning", true};
    case LabellingStage::grouping:
        return {"grouping the regions", "grouping", false};
    case LabellingStage::reporting:
        return {"writing the report", "writing", true};
    case LabellingStage::done:
        break;
    }
    return {"finishing", "finishing", false};
}

// What the line says now, into `text`, in as many words as `columns` hold:
// the whole line, then the stage's short words alone, then the percentage
// alone, so that a narrow terminal still shows how far it is; its length.
std::size_t describe(const ProgressLine& line, char* text, std::size_t size, std::size_t columns)
{
    const LabellingProgress& progress = line.labelling;
    const bool loading = line.phase.load() == RunPhase::loading;
    const StageWords words = loading ? StageWords{"loading", "loading", false}
                                     : stageWords(progress.stage.load(std::memory_order_acquire));
    const std::uint64_t steps = progress.steps.load(std::memory_order_relaxed);
    const std::uint64_t done = progress.done.load(std::memory_order_relaxed);
    // The report's size is an estimate: the line never claims it done early.
    const unsigned percent = steps > 0 ? static_cast<unsigned>(std::min<std::uint64_t>(99, 100 * done / steps)) : 0;
    int length = 0;
    for (int brevity = 0; brevity < 3; ++brevity)
    {
        if (brevity == 0 && loading)
            length = std::snprintf(text, size, "label-regions: loading %s", line.picture.c_str());
        else if (brevity == 0)
            length = words.counted ? std::snprintf(text, size, "label-regions: %s, %u %%", words.whole, percent)
                                   : std::snprintf(text, size, "label-regions: %s", words.whole);
        else if (brevity == 1 || !words.counted)
            length = words.counted ? std::snprintf(text, size, "%s, %u %%", words.brief, percent)
                                   : std::snprintf(text, size, "%s", words.brief);
        else
            length = std::snprintf(text, size, "%u %%", percent);
        // Words without a percentage are cut to the terminal instead.
        if (!words.counted || (length >= 0 && static_cast<std::size_t>(length) <= columns))
            break;
    }
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

// Blanks the line that was shown, under the lock.
void blankLine(ProgressLine& line)
{
    if (line.shownWidth == 0)
        return;
    char blank[kWidestLine + 2];
    std::size_t at = 0;
    blank[at++] = '\r';
    const std::size_t width = std::min(line.shownWidth, usableColumns(line.terminal));
    for (std::size_t k = 0; k < width; ++k)
        blank[at++] = ' ';
    blank[at++] = '\r';
    (void)!descriptors::write(line.terminal, blank, static_cast<unsigned>(at));
    line.shownWidth = 0;
    setLineToClear(line.terminal, 0);
}

// The ticker redraws the line every tick once the run has lasted a second,
// on standard error as it was when the run began (the loading holds back
// what is written to it meanwhile). It writes with write(), a fixed buffer
// and snprintf.
void tick(ProgressLine& line)
{
    char text[kWidestLine + 1];
    char padded[kWidestLine + 2];
    while (line.stopped.wait_for(kTick) != std::future_status::ready)
    {
        if (std::chrono::steady_clock::now() - line.start < kQuietFor)
            continue;
        const std::size_t columns = usableColumns(line.terminal);
        const std::size_t length = std::min(describe(line, text, sizeof text, columns), std::min(columns, sizeof text - 1));
        // "\r", the text cut to the terminal, and blanks over what the last
        // line had beyond it.
        std::size_t at = 0;
        padded[at++] = '\r';
        std::memcpy(padded + at, text, length);
        at += length;
        const std::lock_guard<std::mutex> hold(line.lock);
        for (std::size_t k = length; k < std::min(line.shownWidth, columns); ++k)
            padded[at++] = ' ';
        line.shownWidth = std::max(std::min(line.shownWidth, columns), length);
        // Before the write: a signal the moment the line shows still finds
        // what to blank.
        setLineToClear(line.terminal, line.shownWidth);
        (void)!descriptors::write(line.terminal, padded, static_cast<unsigned>(at));
    }
}

} // namespace

void startProgressLine(ProgressLine& line, const std::string& picture)
{
    line.start = std::chrono::steady_clock::now();
    line.picture = shownName(picture);
    if (!descriptors::isatty(2) || descriptors::isatty(1))
        return;
    line.terminal = descriptors::dup(2);
    if (line.terminal < 0)
        return;
    line.stopped = line.stop.get_future();
    setLineToClear(line.terminal, 0);
    catchEndingSignals();
    try
    {
        line.ticker = std::thread(tick, std::ref(line));
        line.running = true;
    }
    catch (const std::system_error&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
    if (!line.running)
    {
        releaseEndingSignals();
        setLineToClear(-1, 0);
        descriptors::close(line.terminal);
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
    line.ticker.join();
    line.running = false;
    blankLine(line);
    releaseEndingSignals();
    setLineToClear(-1, 0);
    descriptors::close(line.terminal);
    line.terminal = -1;
}
