#pragma once

// Running the built program and the X tools from the end-to-end tests.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct Launch
{
    std::vector<std::string> argv;
    std::string workDir;                          // empty: the test's own
    std::optional<std::string> display;           // nullopt: DISPLAY unset
    std::string stdinPath = "/dev/null";          // standard input
    std::string stdoutPath = "/dev/null";         // empty: standard output closed
    std::string stderrPath = "/dev/null";
    int stdinFd = -1;                             // used instead of stdinPath when >= 0
    int stdoutFd = -1;                            // used instead of stdoutPath when >= 0
    int stderrFd = -1;                            // used instead of stderrPath when >= 0
    unsigned long long addressSpaceBytes = 0;     // the child's RLIMIT_AS; 0: unchanged
    std::vector<std::string> environment;         // more NAME=value entries for the child
};

struct Exit
{
    bool finished = false;   // false: killed after the time limit
    int status = 0;          // as waitpid reports it
    long peakKilobytes = 0;  // the child's peak resident size
};

pid_t startProcess(const Launch& launch);

// A run of a program to its end (60 s at most) in `dir`: its status (-1 when
// it did not end by itself), standard output (or, with `stdoutPath`, there)
// and standard error, kept beside `dir`, which may be shared.
struct ProgramRun
{
    int status = -1;
    std::string out;
    std::string errors;
};
ProgramRun runProgram(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdoutPath = "");
// Waits up to `seconds`; a child still running then is killed.
Exit waitForExit(pid_t pid, double seconds);
// Whether the child has ended, leaving its status to waitForExit.
bool hasEnded(pid_t pid);

// Whether the child goes on running through `waits` more of its own waits:
// its main thread gives up the CPU that many more times (each wait for a key
// of the program's is at least one) before it ends or `seconds` pass. A run
// that has ended or is about to end cannot: this asks the program's own
// progress rather than the clock whether it is still running.
// `nudge`, when given, runs between the looks: something for the program to
// wake up for, where its waits would otherwise last until the next event.
bool keepsWaiting(pid_t pid, int waits, double seconds = 30, const std::function<void()>& nudge = {});

// How long the child has run, by the system's clock of its start.
double secondsRunning(pid_t pid);

// Runs a tool to its end and returns its standard output ("" if it failed).
std::string captureOutput(const std::vector<std::string>& argv, const std::optional<std::string>& display,
                          int* exitCode = nullptr);

std::string makeTempDir();
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// The X server for the tests: the one LABELLING_TEST_DISPLAY names, else one
// Xvfb on a free display, started on first use.
const std::string& testDisplay();

// A window manager (openbox) on the display, replacing any there: windows
// closed as a user closes them. Returns once it manages the screen.
pid_t startWindowManager(const std::string& display);

// An Xvfb of the caller's own, on a free display: "" if it did not start.
std::string startXvfb(pid_t& pid);

// The X server and the window manager of one test, stopped when it goes.
struct ManagedDisplay
{
    pid_t server = -1;
    pid_t manager = -1;
    std::string display;
    ManagedDisplay() = default;
    ManagedDisplay(const ManagedDisplay&) = delete;
    ManagedDisplay& operator=(const ManagedDisplay&) = delete;
    ~ManagedDisplay();
};

// Starts both; false when the X server did not start.
bool startManagedDisplay(ManagedDisplay& screen);
// On a loaded machine a window manager has been seen to leave new windows
// alone for a minute: one started anew is tried before a test gives up.
void restartWindowManager(ManagedDisplay& screen);
