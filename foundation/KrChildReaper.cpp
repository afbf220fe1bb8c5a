#include "foundation/KrChildReaper.h"

#include <dirent.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/KrException.h"
#include "foundation/KrRetryInterrupted.h"

namespace {

// The reaper's eventfd, for the SIGCHLD handler (-1 while nobody reaps).
std::atomic<int> g_wake{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_previousChild {};

void onChild(int) {
    const int saved = errno;
    const int fd = g_wake.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

bool isReaperOfOrphans() {
    int subreaper = 0;
    return ::getpid() == 1 || (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) == 0 && subreaper != 0);
}

// Whether /proc is this process's own (a PID namespace of its own may still
// see the /proc of the namespace it came from, whose numbers are not its).
bool procIsOwn() {
    std::ifstream stat("/proc/self/stat");
    long pid = 0;
    return (stat >> pid) && pid == ::getpid();
}

// The children of every thread of this process, as /proc lists them (an
// orphan goes to one thread, a program to the thread that started it).
// False when the kernel does not list them.
bool childrenOf(std::vector<pid_t>& children) {
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    bool listed = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream list(std::string("/proc/self/task/") + entry->d_name + "/children");
        if (!list)
            continue;  // a thread that ended meanwhile
        listed = true;
        long pid = 0;
        while (list >> pid)
            children.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(tasks);
    return listed;
}

}  // namespace

KrChildReaper& KrChildReaper::global() {
    static KrChildReaper reaper;
    return reaper;
}

KrChildReaper::~KrChildReaper() {
    stop();
}

void KrChildReaper::serveOrphans() {
    std::lock_guard<std::mutex> guard(_lock);
    if (_serving || !isReaperOfOrphans())
        return;
    if (!_wake.isOpen()) {
        _wake = KrFileHandle(::eventfd(0, EFD_CLOEXEC));
        if (!_wake.isOpen())
            throw KrException("cannot make the eventfd that wakes the reaper of orphans", __LINE__,
                              "foundation");
    }
    _byProc = procIsOwn();
    g_wake.store(_wake.get());
    // SA_RESTART: calls that a child's end interrupts on other threads go on.
    struct sigaction action {};
    action.sa_handler = onChild;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    if (::sigaction(SIGCHLD, &action, &g_previousChild) != 0) {
        g_wake.store(-1);
        throw KrException("cannot set the SIGCHLD handler of the reaper of orphans", __LINE__,
                          "foundation");
    }
    _stopping.store(false);
    _serving = true;
    _thread = std::thread([this] { _run(); });
}

bool KrChildReaper::serving() {
    std::lock_guard<std::mutex> guard(_lock);
    return _serving;
}

pid_t KrChildReaper::startOwned(const std::function<pid_t()>& start) {
    std::lock_guard<std::mutex> guard(_lock);
    const pid_t pid = start();
    if (pid > 0)
        _owned.insert(pid);
    return pid;
}

void KrChildReaper::released(pid_t pid) {
    bool wake;
    {
        std::lock_guard<std::mutex> guard(_lock);
        _owned.erase(pid);
        // Without the lists of /proc an owned zombie hid those behind it.
        wake = _serving && !_byProc;
    }
    if (wake) {
        const uint64_t one = 1;
        _wake.write(reinterpret_cast<const char*>(&one), sizeof one);
    }
}

void KrChildReaper::stop() {
    {
        std::lock_guard<std::mutex> guard(_lock);
        if (!_serving)
            return;
        _serving = false;
    }
    ::sigaction(SIGCHLD, &g_previousChild, nullptr);
    g_wake.store(-1);
    _stopping.store(true);
    const uint64_t one = 1;
    _wake.write(reinterpret_cast<const char*>(&one), sizeof one);
    _thread.join();
}

void KrChildReaper::_run() {
    uint64_t count = 0;
    do {
        // (Orphans that came before the handler was set are taken first.)
        _reapOrphans();
    } while (_wake.read(reinterpret_cast<char*>(&count), sizeof count) > 0 && !_stopping.load());
}

void KrChildReaper::_reapOrphans() {
    if (_byProc) {
        std::vector<pid_t> children;
        if (childrenOf(children)) {
            std::lock_guard<std::mutex> guard(_lock);
            for (const pid_t pid : children) {
                siginfo_t info{};
                // WNOHANG: one that still runs is left alone.
                if (_owned.count(pid) == 0)
                    KrRetryInterrupted(
                        [&] { return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG); });
            }
            return;
        }
        _byProc = false;
    }
    // One exited child at a time, looked at without being taken; an owned
    // one ends the look until its owner has reaped it (released wakes).
    for (;;) {
        siginfo_t info{};
        if (KrRetryInterrupted(
                [&] { return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT); }) != 0 ||
            info.si_pid == 0)
            return;
        std::lock_guard<std::mutex> guard(_lock);
        if (_owned.count(info.si_pid) != 0)
            return;
        const pid_t pid = info.si_pid;
        KrRetryInterrupted([&] { return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG); });
    }
}
