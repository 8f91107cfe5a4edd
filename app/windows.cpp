#include "windows.hpp"

#include "texts.hpp"
#include "window_system.hpp"

#include <opencv2/highgui.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(LABELLING_QT)
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QScreen>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <xcb/xcb.h>

#include <algorithm>
#include <vector>
#endif

#include <opencv2/highgui/highgui_c.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#endif

#include "descriptors.hpp"

namespace {

// The window system may end the process itself: Qt ends with a fatal message
// when it cannot start (no display it can reach, no platform plugin), and
// exits with 1 when the connection to the display breaks. Either becomes this
// program's own line and status, since the report is complete by then.
volatile std::sig_atomic_t showingWindows = 0;


#if defined(LABELLING_QT)
QtMessageHandler qtDefaultHandler = nullptr;

// Qt's fatal message is the window system's last word: it is passed on as it
// stands, and the run ends with this program's line, which names the cause,
// instead of an abort.
void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Qt's word on its own runtime folder (XDG_RUNTIME_DIR not set, as for
    // root or over SSH), which the windows never use: nothing the user must
    // know.
    if (type != QtFatalMsg && message.startsWith(QLatin1String("QStandardPaths: ")))
        return;
    if (type != QtFatalMsg)
    {
        qtDefaultHandler(type, context, message);
        return;
    }
    const QByteArray text = message.toLocal8Bit();
    (void)!descriptors::write(2, text.constData(), static_cast<unsigned>(text.size()));
    (void)!descriptors::write(2, "\n", 1);
    const std::string platform = qtPlatform();
    std::string why;
    if (!platform.empty() && platform != "xcb" && platform != "wayland")
        why = "Qt could not start its platform '" + platform + "' (QT_QPA_PLATFORM; its message is above)";
    else if (environment("DISPLAY").empty() && environment("WAYLAND_DISPLAY").empty())
        why = "no display is set (DISPLAY; --no-windows runs without one)";
    else if (!environment("DISPLAY").empty())
        why = "Qt could not reach the display '" + environment("DISPLAY") + "' (DISPLAY; its message is above)";
    else
        why = "Qt could not reach the Wayland display '" + environment("WAYLAND_DISPLAY") +
              "' (WAYLAND_DISPLAY; its message is above)";
    windowSystemFailed(why.c_str());
}

// Another X client may destroy a window (a tool, a window manager giving up
// on it): Qt keeps it as shown, and the run would wait for a window nobody
// can see or close. Its destruction counts as its closing. OpenCV names a Qt
// window's widget after it.
std::vector<std::string> destroyedWindows; // the main thread's, as Qt's events are

class DestructionWatch : public QAbstractNativeEventFilter
{
public:
    bool nativeEventFilter(const QByteArray& type, void* message, long* /*result*/) override
    {
        if (type != "xcb_generic_event_t" ||
            (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) != XCB_DESTROY_NOTIFY)
            return false;
        const QWidget* widget = QWidget::find(static_cast<const xcb_destroy_notify_event_t*>(message)->window);
        if (widget && widget->isWindow())
            destroyedWindows.push_back(widget->objectName().toStdString());
        return false;
    }
};

bool wasDestroyed(const char* window)
{
    return std::find(destroyedWindows.begin(), destroyedWindows.end(), window) != destroyedWindows.end();
}
#endif

#ifdef _WIN32
// OpenCV makes its windows with the ANSI API, so their titles are the
// Shift-JIS bytes read in the system's code page, which shows 入力1 only on a
// Japanese system. The title is set again as UTF-16, and through the default
// window procedure's wide entry: the window's own procedure is an ANSI one,
// and would bring the text back to the code page.
void setWideTitle(const char* window, const wchar_t* title)
{
    const HWND picture = static_cast<HWND>(cvGetWindowHandle(window));
    const HWND frame = picture ? GetAncestor(picture, GA_ROOT) : nullptr;
    if (frame)
        DefWindowProcW(frame, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(title));
}
#endif

// The windows side by side from the top left of the screen's work area, or
// one above the other when the screen is too narrow for both, so that a user
// sees both; where neither fits, where the window system put them. Their
// sizes are known once they show their pictures.
struct Area
{
    int x;
    int y;
    int width;
    int height;
};

bool workArea(Area& area)
{
#ifdef _WIN32
    RECT work;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
        return false;
    area = Area{work.left, work.top, work.right - work.left, work.bottom - work.top};
    return true;
#elif defined(LABELLING_QT)
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect work = screen->availableGeometry();
    area = Area{work.x(), work.y(), work.width(), work.height()};
    return true;
#else
    return false;
#endif
}

// A shown window's size with its frame, as far as the window system has
// told it; 0 x 0 when unknown.
cv::Size outerSize(const char* window)
{
#ifdef _WIN32
    const HWND picture = static_cast<HWND>(cvGetWindowHandle(window));
    const HWND frame = picture ? GetAncestor(picture, GA_ROOT) : nullptr;
    RECT outer;
    if (frame && GetWindowRect(frame, &outer))
        return cv::Size(outer.right - outer.left, outer.bottom - outer.top);
#elif defined(LABELLING_QT)
    // By name: OpenCV's handle lookup takes the name for Latin-1.
    for (const QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QString::fromUtf8(window))
        {
            // The size its layout asks for, which it takes as it shows its
            // picture, with what a window manager's frame adds.
            const QSize frame = widget->frameGeometry().size() - widget->geometry().size();
            const QSize outer = widget->sizeHint().expandedTo(widget->geometry().size()) + frame;
            return cv::Size(outer.width(), outer.height());
        }
#else
    (void)window;
#endif
    return cv::Size();
}

void placeSideBySide()
{
    constexpr int kGap = 8;
    Area area{};
    const cv::Size grey = outerSize(kGreyWindow);
    const cv::Size colour = outerSize(kColourWindow);
    if (!workArea(area) || grey.empty() || colour.empty())
        return;
    if (grey.width + kGap + colour.width <= area.width)
    {
        cv::moveWindow(kGreyWindow, area.x, area.y);
        cv::moveWindow(kColourWindow, area.x + grey.width + kGap, area.y);
    }
    else if (grey.height + kGap + colour.height <= area.height)
    {
        cv::moveWindow(kGreyWindow, area.x, area.y);
        cv::moveWindow(kColourWindow, area.x, area.y + grey.height + kGap);
    }
}

extern "C" void exitedWhileShowing()
{
    if (showingWindows)
        windowSystemFailed("the connection to the display was lost (its message is above)");
}

bool isOpen(const char* window)
{
#if defined(LABELLING_QT)
    if (wasDestroyed(window))
        return false;
#endif
    return cv::getWindowProperty(window, cv::WND_PROP_VISIBLE) > 0;
}

int openWindows()
{
    return (isOpen(kGreyWindow) ? 1 : 0) + (isOpen(kColourWindow) ? 1 : 0);
}

// Waits for a key in either window, or until both windows are closed. Qt's
// waitKey(0) never returns for a closed window, so it is called with a short
// time limit; Win32's returns -1 at once when no window is left (with a limit it
// would spin), so it waits without one. A window closed during a wait may have
// ended it with 0 (Win32 passes on WM_DESTROY): that is no key.
void waitForKeyOrClose()
{
#ifdef _WIN32
    constexpr int kPollMilliseconds = 0;
#else
    constexpr int kPollMilliseconds = 100;
#endif
    for (int shown = openWindows(); shown > 0;)
    {
        const int key = cv::waitKey(kPollMilliseconds);
        const int stillShown = openWindows();
        if (key > 0 || (key == 0 && stillShown == shown))
            return;
        shown = stillShown;
    }
}

} // namespace

int showWindows(const cv::Mat& grey, const cv::Mat& colour)
{
    const std::string certain = certainFailure();
    if (!certain.empty())
        windowSystemFailed(certain.c_str());
#if defined(LABELLING_QT)
    qtDefaultHandler = qInstallMessageHandler(qtMessage);
#endif
    showingWindows = 1;
    std::atexit(exitedWhileShowing);
#ifndef _WIN32
    // The report is out; a write that fails now is the window system's, on a
    // connection that broke, and it should learn of that rather than die.
    // Blocked for this thread and the window system's threads, which start
    // from it, rather than ignored for the whole process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    try
    {
        // Both windows are made before either is shown: OpenCV's Qt backend
        // makes a window hidden, shows it with its first picture, and runs
        // an event loop of its own as it makes one, which would take a key
        // pressed in the first window meanwhile (a large picture takes a
        // while to show) and drop it. From the first picture on, every key
        // waits for the wait below.
        cv::namedWindow(kGreyWindow, cv::WINDOW_AUTOSIZE);
        cv::namedWindow(kColourWindow, cv::WINDOW_AUTOSIZE);
#ifdef _WIN32
        setWideTitle(kGreyWindow, L"\u5165\u529b" L"1");   // "入力1"
        setWideTitle(kColourWindow, L"\u5165\u529b" L"2"); // "入力2"
#endif
#if defined(LABELLING_QT)
        // Removed from Qt as it goes out of scope.
        DestructionWatch watch;
        if (QCoreApplication* application = QApplication::instance())
            application->installNativeEventFilter(&watch);
#endif
        cv::imshow(kGreyWindow, grey);
        cv::imshow(kColourWindow, colour);
        placeSideBySide();
        waitForKeyOrClose();
    }
    catch (const cv::Exception& e)
    {
        windowSystemFailed(("OpenCV: " + e.err).c_str());
    }
    showingWindows = 0;
    return 0;
}

