// How the programs quivoone runs end: at quit every one of them is gone,
// children that ignore the TERM included, and as PID 1 of a container the
// server reaps the children its programs leave behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "foundation/tests/WaitFor.h"
#include "programs/tests/ProgramHarness.h"
#include "transport/tests/HttpTestServer.h"
#include "transport/tests/ProcessProbe.h"

namespace {

using harness::Folder;
using harness::Process;

std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// The process ids in the file at `path`, one per line.
std::vector<pid_t> PidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::ifstream in(path);
    long pid;
    while (in >> pid)
        pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

// The children of every thread of process `pid`, zombies among them.
std::set<pid_t> ChildrenOf(pid_t pid) {
    std::set<pid_t> children;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream list(task.path() / "children");
        long child;
        while (list >> child)
            children.insert(static_cast<pid_t>(child));
    }
    return children;
}

// The sockets process `pid` holds open.
size_t SocketsOf(pid_t pid) {
    size_t count = 0;
    std::error_code error;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            ++count;
    }
    return count;
}

// The status of the first answer in `in` (0 without one).
int StatusOf(const std::string& in) {
    return in.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(in.c_str() + 9) : 0;
}

// Kills what a failed test left running.
void KillAll(const std::vector<pid_t>& pids) {
    for (const pid_t pid : pids)
        ::kill(pid, SIGKILL);
}

}  // namespace

TEST(ProgramEnds, QuitEndsChildrenThatIgnoreTheTermWhetherTheirClientsStayedOrLeft) {
    // Each program starts a child that ignores TERM, then answers slowly
    // and dies of the TERM itself. At quit the KILL at the end of the grace
    // still reaches those children: of the program whose client stayed and
    // of the one whose client left (which ran on without it).
    Folder folder;
    const std::string at = folder.path + "/cgi-bin/";
    folder.write("cgi-bin/stubborn.sh",
                 "#!/bin/sh\n"
                 "sh -c 'trap \"\" TERM; echo $$ >> " + at + "children; exec sleep 600' "
                 "</dev/null >/dev/null 2>&1 &\n"
                 "echo $$ >> " + at + "pids\n"
                 "printf 'Content-Type: text/plain\\r\\n\\r\\nworking\\n'\nexec sleep 600\n",
                 true);
    const int port = harness::freePort();
    folder.configure(std::to_string(port));
    Process program({QUIVOONE_PROGRAM}, folder.path);
    ASSERT_TRUE(harness::waitListening(port)) << program.error;
    const int stays = ConnectLoopback(static_cast<unsigned>(port));
    ASSERT_TRUE(SendAll(stays, Get("/cgi-bin/stubborn.sh")));
    const std::string begun = httptest::ReadUntil(
        stays, [](const std::string& in) { return in.find("working") != std::string::npos; });
    EXPECT_NE(begun.find("working"), std::string::npos) << begun;
    const int leaves = ConnectLoopback(static_cast<unsigned>(port));
    ASSERT_TRUE(SendAll(leaves, Get("/cgi-bin/stubborn.sh")));
    ASSERT_TRUE(WaitFor([&] { return PidsIn(at + "children").size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return PidsIn(at + "pids").size() == 2; }));
    const size_t before = SocketsOf(program.pid);
    const linger reset{1, 0};
    ::setsockopt(leaves, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(leaves);
    // The server has seen it leave once it closed that connection's socket;
    // its program runs on without it.
    EXPECT_TRUE(WaitFor([&] { return SocketsOf(program.pid) < before; }));
    const std::vector<pid_t> children = PidsIn(at + "children");
    const std::vector<pid_t> pids = PidsIn(at + "pids");
    for (const pid_t pid : pids)
        EXPECT_TRUE(ProcessAlive(pid)) << pid;
    program.send("quit\n");
    EXPECT_EQ(program.wait(), 0) << program.error;
    for (const pid_t pid : children)
        EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); })) << "child " << pid;
    for (const pid_t pid : pids)
        EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); })) << "program " << pid;
    ::close(stays);
    KillAll(children);
}

TEST(ProgramEnds, AsPidOneOfItsNamespaceTheServerReapsWhatItsProgramsLeaveBehind) {
    // Run as PID 1 of a PID namespace of its own, as in a container started
    // without an init: the children that its programs leave behind become
    // its own, and none of them stays a zombie. The programs' own statuses
    // still shape their answers (127, a missing interpreter: 500).
    Folder folder;
    folder.write("cgi-bin/leave.sh",
                 "#!/bin/sh\n(sleep 0.1 &)\n(sleep 0.2 &)\n"
                 "printf 'Content-Type: text/plain\\r\\n\\r\\nleft'\n",
                 true);
    folder.write("cgi-bin/missing.sh", "#!/bin/sh\nexit 127\n", true);
    const int port = harness::freePort();
    folder.configure(std::to_string(port));
    // --kill-child: should the test end early, the server ends with unshare.
    Process unshare({"/usr/bin/unshare", "--pid", "--mount-proc", "--kill-child", QUIVOONE_PROGRAM},
                    folder.path);
    if (!harness::waitListening(port)) {
        const int status = unshare.wait(0);
        if (status != -1)
            GTEST_SKIP() << "cannot run in a PID namespace of its own here: " << unshare.error;
        FAIL() << "no listener: " << unshare.error;
    }
    std::set<pid_t> servers;
    ASSERT_TRUE(WaitFor([&] {
        servers = ChildrenOf(unshare.pid);
        return servers.size() == 1;
    }));
    const pid_t server = *servers.begin();
    for (int i = 0; i < 10; ++i) {
        const int fd = ConnectLoopback(static_cast<unsigned>(port));
        ASSERT_TRUE(SendAll(fd, Get("/cgi-bin/leave.sh")));
        const std::string in = httptest::Answers(fd, 1);
        EXPECT_EQ(httptest::DecodedBody(in), "left") << in;
        ::close(fd);
    }
    for (int i = 0; i < 5; ++i) {
        const int fd = ConnectLoopback(static_cast<unsigned>(port));
        ASSERT_TRUE(SendAll(fd, Get("/cgi-bin/missing.sh")));
        const std::string in = httptest::Answers(fd, 1);
        EXPECT_EQ(StatusOf(in), 500) << in;
        ::close(fd);
    }
    // The 20 children left behind end within 0.2 s; then none is left
    // under the server, not even as a zombie.
    EXPECT_TRUE(WaitFor([&] { return ChildrenOf(server).empty(); }))
        << ChildrenOf(server).size() << " children left";
    unshare.send("quit\n");
    EXPECT_EQ(unshare.wait(), 0) << unshare.error;
}
