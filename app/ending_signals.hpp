#pragma once

// A signal that ends the run (SIGINT, SIGTERM, SIGHUP) first undoes what the
// run would otherwise leave behind: the progress line is cleared and the
// temporary files of results are removed. Then the signal ends the run as it
// would have, with the status that says so. Only a signal whose action is the
// default is caught: one a caller ignores or handles stays so. On Windows
// nothing is caught.

#include <cstddef>
#include <string>

// Catches the ending signals from the first call on, until as many releases.
void catchEndingSignals();
void releaseEndingSignals();

// The progress line that a signal clears: `width` columns on `terminal`
// (-1: none, 0 columns: nothing shown).
void setLineToClear(int terminal, std::size_t width);
// Blanks `width` columns of the line on `terminal`, with write() alone: safe
// in a signal's handler.
void blankColumns(int terminal, std::size_t width);

// A file that a signal removes, while the ending signals are caught; the
// slot to give back, or -1 when every slot is taken.
int removeOnSignal(const std::string& path);
void keepOnSignal(int slot);
