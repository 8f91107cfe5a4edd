#include "window_system.hpp"

#include "descriptors.hpp"
#include "windows.hpp"

#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

[[noreturn]] void windowSystemFailed(const char* why)
{
    const char start[] = "label-regions: the windows could not be shown: ";
    const char end[] = "; the report on standard output is complete\n";
    // write(), unbuffered, in the order of the parts: this runs at exit too.
    (void)!descriptors::write(2, start, sizeof start - 1);
    (void)!descriptors::write(2, why, static_cast<unsigned>(std::strlen(why)));
    (void)!descriptors::write(2, end, sizeof end - 1);
    std::_Exit(kWindowsFailedStatus);
}

#ifndef _WIN32
// What the window system is told by the environment; Windows has one window
// system and asks nothing of it.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool isSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

std::string qtPlatform()
{
    const std::string value = environment("QT_QPA_PLATFORM");
    return value.substr(0, value.find(':'));
}
#endif

// Why the window system cannot show the windows, when that is certain before
// it starts: no X or Wayland display is named (or DISPLAY names none) and Qt
// is not told to use another platform, so its default, xcb, would fail, but
// only after loading every platform plugin to say so, which costs a run
// without a display more than its report; or Qt is told to use a platform on
// which nobody could press a key or close a window, where the run would wait
// for ever. Empty when the windows may be tried.
std::string certainFailure()
{
#ifdef _WIN32
    // Windows has no display to name, but a process may have no desktop to
    // make windows on (Wine without an X display, say). A hidden window of
    // the system's own class tells at once, where OpenCV's failure would
    // name the window in Shift-JIS bytes.
    const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                                       GetModuleHandleW(nullptr), nullptr);
    if (!probe)
        return "Windows could not make a window (no desktop to show it on; --no-windows runs without one)";
    DestroyWindow(probe);
    return "";
#else
    const std::string platform = qtPlatform();
    if (platform == "offscreen" || platform == "minimal")
        return "the Qt platform '" + platform + "' (QT_QPA_PLATFORM) shows no window that a key could be pressed in";
    if (!platform.empty() || !environment("WAYLAND_DISPLAY").empty())
        return "";
    if (isSet("DISPLAY") && environment("DISPLAY").empty())
        return "DISPLAY is set but empty: it names no display (--no-windows runs without one)";
    if (!isSet("DISPLAY"))
        return "no display is set (DISPLAY; --no-windows runs without one)";
    return "";
#endif
}
