/*
 * Runs programs as child processes for the tests and gives them X displays to draw on.
 * startProcess forks and executes; its pid must then be reaped, which waitForExit does within a
 * time limit. captureOutput and runProgram join the two, sending output to files that they read
 * once the child is done. The state of a running child comes from waitid and /proc without reaping
 * it. One shared Xvfb lives until the test process exits, while a ManagedDisplay owns its server
 * and window manager and stops them in its destructor.
 */
#include "process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// closing null is how exec finds the end.
std::vector<char*> cStrings(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The environment of the tests with DISPLAY replaced or removed; whatever
// else would choose a window system for Qt is left out, so that a test's
// display alone decides, and Qt's runtime folder too, as for root or a run
// over SSH.
std::vector<std::string> childEnvironment(const std::optional<std::string>& display)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
    {
        const std::string entry(*e);
        // rfind from position 0 tests for a prefix only, and the equals sign keeps longer names:
        // DISPLAYS=1 would stay.
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    if (display)
        env.push_back("DISPLAY=" + *display);
    return env;
}

// Moves a descriptor onto a standard one. In a test run without standard
// input, a file opened for the child may be descriptor 0 already: it stays
// open, and open across the exec.
void placeOn(int from, int fd)
{
    if (from == fd)
    {
        // Clears close-on-exec, which dup2 does for a copy but not when both descriptors are the
        // same.
        fcntl(fd, F_SETFD, 0);
        return;
    }
    dup2(from, fd);
    close(from);
}

// Runs in the child only. An empty path leaves the program without that stream; a file that cannot
// be opened ends the child.
void redirect(const std::string& path, int fd, int flags)
{
    if (path.empty())
    {
        close(fd);
        return;
    }
    const int opened = open(path.c_str(), flags, 0644);
    if (opened < 0)
        _exit(126);
    placeOn(opened, fd);
}

// The servers started for the whole test process, stopped when it ends.
std::vector<pid_t> serverPids;

// Stops the newest first and reaps each, so no server outlasts the tests.
void stopServers()
{
    for (auto pid = serverPids.rbegin(); pid != serverPids.rend(); ++pid)
    {
        kill(*pid, SIGTERM);
        waitpid(*pid, nullptr, 0);
    }
}

void keepUntilExit(pid_t pid)
{
    // The handler is registered with the first server only, so it runs once for all of them.
    if (serverPids.empty())
        std::atexit(stopServers);
    serverPids.push_back(pid);
}

} // namespace

pid_t startProcess(const Launch& launch)
{
    std::vector<std::string> argv = launch.argv;
    std::vector<std::string> env = childEnvironment(launch.display);
    // Added after the filtering, so a launch can set a variable that was just left out, such as
    // QT_QPA_PLATFORM.
    env.insert(env.end(), launch.environment.begin(), launch.environment.end());
    std::vector<char*> argvC = cStrings(argv);
    std::vector<char*> envC = cStrings(env);

    // The strings and pointer arrays are ready before the fork: in a child of a threaded process,
    // allocating memory could hang on a lock another thread held.
    const pid_t pid = fork();
    if (pid == 0)
    {
        // A default SIGPIPE, whatever the test runner chose, as in a shell.
        signal(SIGPIPE, SIG_DFL);
        // Comes before the redirections, so relative paths for the streams and the program are
        // taken from the working folder.
        if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0)
            _exit(126);
        // For each stream, a descriptor given by the caller wins over a path.
        if (launch.stdinFd >= 0)
        {
            placeOn(launch.stdinFd, 0);
        }
        else
        {
            redirect(launch.stdinPath, 0, O_RDONLY);
        }
        if (launch.stdoutFd >= 0)
        {
            placeOn(launch.stdoutFd, 1);
        }
        else
        {
            redirect(launch.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (launch.stderrFd >= 0)
        {
            placeOn(launch.stderrFd, 2);
        }
        else
        {
            redirect(launch.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC);
        }
        if (launch.addressSpaceBytes > 0)
        {
            // Soft and hard limit are equal, so an unprivileged program cannot raise its own; the
            // limit survives the exec.
            const rlimit limit{launch.addressSpaceBytes, launch.addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        // Exec returns only on failure. The name is first tried as a path, then looked up on PATH.
        execve(argvC[0], argvC.data(), envC.data());
        execvpe(argvC[0], argvC.data(), envC.data());
        // 127 is the shell's status for a command not found; 126 above marks a failed setup. _exit
        // skips the exit handlers, among them stopServers, which would stop the parent's servers.
        _exit(127);
    }
    return pid;
}

// Polls every 10 ms. A child past its deadline is killed and reaped, and the result comes back
// without finished being set here.
Exit waitForExit(pid_t pid, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Exit result;
    rusage usage{};
    for (;;)
    {
        const pid_t done = wait4(pid, &result.status, WNOHANG, &usage);
        if (done == pid)
        {
            result.finished = true;
            result.peakKilobytes = usage.ru_maxrss;
            return result;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            wait4(pid, &result.status, 0, &usage);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool hasEnded(pid_t pid)
{
    siginfo_t info{};
    // WNOWAIT leaves the child to be reaped later, so waitForExit still gets its status. With
    // WNOHANG, waitid also returns 0 when nothing has ended; si_pid then stays 0, hence the
    // comparison.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

namespace {

// The main thread's count of the times it gave up the CPU; -1 once it is gone.
long voluntarySwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

} // namespace

double secondsRunning(pid_t pid)
{
    // Field 22 of /proc/PID/stat is the start in clock ticks since boot; the
    // name in field 2 may hold spaces, so the fields are counted after it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Reading starts at field 3, so the loop ends with field 22 in hand. At 100 ticks a second, a
    // start of 5000 and an uptime of 62.5 give 12.5 seconds.
    for (int k = 3; k <= 22 && fields >> field; ++k)
    {
    }
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return field.empty() ? 0 : up - std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// True once the main thread has given up the CPU the given number of times more and is still
// alive: from 120 with 3 waits, at 123. An ended process, an unreadable count or the time limit
// gives false. The nudge runs between checks.
bool keepsWaiting(pid_t pid, int waits, double seconds, const std::function<void()>& nudge)
{
    const long start = voluntarySwitches(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (start >= 0 && !hasEnded(pid) && std::chrono::steady_clock::now() < deadline)
    {
        if (voluntarySwitches(pid) >= start + waits)
            return !hasEnded(pid);
        if (nudge)
            nudge();
        else
            std::this_thread::yield();
    }
    return false;
}

std::string captureOutput(const std::vector<std::string>& argv, const std::optional<std::string>& display,
                          int* exitCode)
{
    // One folder for the whole test process: tools run one at a time, and the
    // polling loops call them many times.
    static const std::string dir = makeTempDir();
    Launch launch;
    launch.argv = argv;
    launch.display = display;
    launch.stdoutPath = dir + "/tool-output";
    const Exit exit = waitForExit(startProcess(launch), 30);
    // A tool that was killed or ran out of time gives -1, distinct from any exit status.
    if (exitCode)
        *exitCode = exit.finished && WIFEXITED(exit.status) ? WEXITSTATUS(exit.status) : -1;
    return readFile(launch.stdoutPath);
}

std::string makeTempDir()
{
    std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/label-e2e-XXXXXX");
    // mkdtemp writes the name over the X's in place, so the pattern becomes the folder's path.
    if (!mkdtemp(pattern.data()))
        ADD_FAILURE() << "mkdtemp failed";
    return pattern;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string startXvfb(pid_t& pid)
{
    // Xvfb picks a free display itself and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, 0);
        dup2(devNull, 1);
        dup2(devNull, 2);
        // The pipe's write end stays open across the exec, and Xvfb is told its number.
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2400x1400x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    // Without this the read below would never see the end of the pipe if Xvfb died before naming a
    // display.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    return number.empty() ? std::string() : ":" + number;
}

const std::string& testDisplay()
{
    static const std::string display = [] {
        if (const char* given = std::getenv("LABELLING_TEST_DISPLAY"); given && *given)
            return std::string(given);
        pid_t pid = -1;
        const std::string started = startXvfb(pid);
        // Kept even when no display was named, so that the failed child is reaped too. A display
        // given by the environment is never stopped here.
        if (pid > 0)
            keepUntilExit(pid);
        return started;
    }();
    return display;
}

ManagedDisplay::~ManagedDisplay()
{
    // The manager goes before the server it is a client of. The test for a positive pid matters:
    // kill with 0 or -1 would signal other processes.
    for (const pid_t pid : {manager, server})
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
}

bool startManagedDisplay(ManagedDisplay& screen)
{
    screen.display = startXvfb(screen.server);
    if (screen.display.empty())
        return false;
    screen.manager = startWindowManager(screen.display);
    return true;
}

void restartWindowManager(ManagedDisplay& screen)
{
    kill(screen.manager, SIGTERM);
    // The old manager is gone before its pid is overwritten and the new one starts.
    waitpid(screen.manager, nullptr, 0);
    screen.manager = startWindowManager(screen.display);
}

pid_t startWindowManager(const std::string& display)
{
    Launch manager;
    manager.argv = {"openbox", "--replace"};
    manager.display = display;
    const pid_t pid = startProcess(manager);
    // Managing starts once openbox has taken the screen.
    for (int i = 0; i < 200; ++i)
    {
        int status = -1;
        captureOutput({"wmctrl", "-m"}, display, &status);
        if (status == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

ProgramRun runProgram(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdoutPath)
{
    Launch launch;
    launch.argv = {program};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.workDir = dir;
    // A new folder for each run keeps the captured streams out of the program's working folder.
    const std::string outputs = makeTempDir();
    launch.stdoutPath = stdoutPath.empty() ? outputs + "/stdout" : stdoutPath;
    launch.stderrPath = outputs + "/stderr";
    const Exit exit = waitForExit(startProcess(launch), 60);
    ProgramRun run;
    if (exit.finished && WIFEXITED(exit.status))
        run.status = WEXITSTATUS(exit.status);
    // Output sent to a path of the caller's is left there unread.
    if (stdoutPath.empty())
        run.out = readFile(launch.stdoutPath);
    run.errors = readFile(launch.stderrPath);
    return run;
}
