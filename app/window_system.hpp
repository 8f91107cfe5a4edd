#pragma once

// What decides whether the windows can be shown, before the window system
// starts, and the one way a run ends when they cannot: shared by the program
// and, on Linux, the module that shows them.

#include <string>

// Writes "label-regions: the windows could not be shown: WHY; the report on
// standard output is complete" to standard error, unbuffered, and ends the
// process with kWindowsFailedStatus: it runs at exit too.
[[noreturn]] void windowSystemFailed(const char* why);

#ifndef _WIN32
// A variable of the environment, "" when not set.
std::string environment(const char* name);
bool isSet(const char* name);
// The Qt platform asked for, without its options ("offscreen:fontengine=x").
std::string qtPlatform();
#endif

// Why the window system cannot show the windows, when that is certain before
// it starts; empty when the windows may be tried.
std::string certainFailure();
