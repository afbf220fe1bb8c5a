#pragma once
// Reaps the children this process did not start itself, where it is the
// reaper of orphans: PID 1 of its PID namespace (a container started without
// an init) or a child subreaper. The kernel makes such a process the parent
// of every orphan among its descendants (a program's children whose program
// has ended, a daemon started from a shell), and each of them stays a zombie
// until it is waited for; unreaped they fill the process table.
//
// Children that the framework starts and waits for itself (a CGI program,
// the browser launch) are started through startOwned, which registers them
// in the same step: the reaper never takes an exit status that one of them
// waits for. Their owner reaps them and then calls released.
//
// Thread-safe: `_lock` guards the owned set; it is held across a start and
// its registration, and across the reaper's check and wait of each child,
// so no child can be reaped between its start and its registration. One
// thread, started by serveOrphans where this process is a reaper, waits on
// an eventfd that SIGCHLD, released and stop write to.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "foundation/KrFileHandle.h"

class KrChildReaper {
  public:
    // The one reaper of the process, made at its first use.
    static KrChildReaper& global();

    KrChildReaper() = default;
    ~KrChildReaper();
    KrChildReaper(const KrChildReaper&) = delete;
    KrChildReaper& operator=(const KrChildReaper&) = delete;

    // Starts reaping orphans when this process is PID 1 or a child
    // subreaper; does nothing otherwise, or when it already reaps. Throws
    // KrException when the eventfd or the SIGCHLD handler cannot be set up.
    void serveOrphans();
    // Whether the reaping thread runs.
    bool serving();
    // Runs `start`, which starts one child (fork or posix_spawn) and returns
    // its process id, or a negative value when none started, and registers
    // that child as its caller's. In a forked child, `start` must not
    // return: the child runs its own part inside it and ends with _exit.
    pid_t startOwned(const std::function<pid_t()>& start);
    // The owner has reaped `pid` (or given it up): it is no longer its.
    void released(pid_t pid);
    // Ends the reaping thread and gives SIGCHLD back its former action.
    void stop();

  private:
    void _run();
    // Waits for every exited child that nobody owns.
    void _reapOrphans();

    std::mutex _lock;
    std::unordered_set<pid_t> _owned;
    bool _serving = false;
    // Children are found in the lists of /proc (else one exited child at a
    // time is looked at).
    std::atomic<bool> _byProc{true};
    std::atomic<bool> _stopping{false};
    KrFileHandle _wake;
    std::thread _thread;
};
