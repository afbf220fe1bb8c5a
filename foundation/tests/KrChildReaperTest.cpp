#include "foundation/KrChildReaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/tests/WaitFor.h"

extern char** environ;

namespace {

// The children of every thread of this process, as /proc lists them.
std::set<pid_t> Children() {
    std::set<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        long pid = 0;
        while (list >> pid)
            children.insert(static_cast<pid_t>(pid));
    }
    return children;
}

// Starts `/bin/sh -c script` as a child that the reaper leaves to the caller.
pid_t StartOwnedShell(const std::string& script) {
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = script;
    char* argv[] = {shell.data(), flag.data(), text.data(), nullptr};
    return KrChildReaper::global().startOwned([&] {
        pid_t pid = -1;
        return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : -1;
    });
}

// In a process of its own (it makes itself a subreaper for good): orphans
// that come to it are reaped, while an owned child that has exited stays
// for its owner, with its status. An empty text when all held.
std::string ReapAsSubreaper() {
    KrChildReaper& reaper = KrChildReaper::global();
    reaper.serveOrphans();
    if (reaper.serving())
        return "reaps without being a reaper of orphans";
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        return "cannot become a subreaper";
    reaper.serveOrphans();
    if (!reaper.serving())
        return "does not reap as a subreaper";
    const pid_t owned = StartOwnedShell("exit 7");
    // Three orphans, each a zombie of this process once it ends.
    const pid_t maker = StartOwnedShell("sleep 0.05 & sleep 0.1 & sleep 0.15 & exit 0");
    if (owned <= 0 || maker <= 0)
        return "cannot start the children";
    int status = 0;
    if (::waitpid(maker, &status, 0) != maker)
        return "the maker's status was taken";
    reaper.released(maker);
    // Only the owned child is left: the orphans were reaped, it was not.
    if (!WaitFor([&] { return Children() == std::set<pid_t>{owned}; })) {
        std::string left;
        for (const pid_t pid : Children())
            left += " " + std::to_string(pid);
        return "children left:" + left + " (owned: " + std::to_string(owned) + ")";
    }
    if (::waitpid(owned, &status, 0) != owned || !WIFEXITED(status) || WEXITSTATUS(status) != 7)
        return "the owned child's status was lost";
    reaper.released(owned);
    reaper.stop();
    return reaper.serving() ? "still reaps after stop" : "";
}

}  // namespace

TEST(KrChildReaper, AsSubreaperReapsOrphansButLeavesOwnedChildrenToTheirOwner) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string failure = ReapAsSubreaper();
            std::fprintf(stderr, "%s\n", failure.empty() ? "held" : failure.c_str());
            std::fflush(stderr);
            ::_exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "held");
}
