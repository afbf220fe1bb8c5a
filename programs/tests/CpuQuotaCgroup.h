#pragma once
// Test-only: a cgroup of its own with a CPU quota, for a process that a test
// starts in it. Made in the hierarchy that holds the cpu controller (cgroup
// v1's where it is mounted, the one that then applies, else cgroup v2's),
// under a name no other test process uses. The object owns the cgroup: its
// destructor kills, by id, any process still in it (a test that failed
// half-way), waits for it to empty and removes it.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/WaitFor.h"

class CpuQuotaCgroup {
  public:
    // A quota of `quota` µs of CPU time per `period` µs. Where the machine
    // does not let the test make one, `refusal` says why and nothing is left.
    CpuQuotaCgroup(long quota, long period) {
        std::string mountPoint;
        bool v1 = false;
        if (!_findMount(mountPoint, v1)) {
            refusal = "no cgroup hierarchy with the cpu controller is mounted";
            return;
        }
        static std::atomic<int> made{0};
        const std::string path = mountPoint + "/quivo-quota-test-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(made++);
        if (::mkdir(path.c_str(), 0755) != 0) {
            refusal = "cannot make a cgroup in " + mountPoint + ": " + std::strerror(errno);
            return;
        }
        folder = path;
        const bool set =
            v1 ? _write("cpu.cfs_period_us", std::to_string(period)) &&
                     _write("cpu.cfs_quota_us", std::to_string(quota))
               : _write("cpu.max", std::to_string(quota) + " " + std::to_string(period));
        if (!set) {
            refusal =
                "cannot set a CPU quota on the cgroup " + folder + ": " + std::strerror(errno);
            ::rmdir(folder.c_str());
            folder.clear();
        }
    }
    ~CpuQuotaCgroup() {
        if (folder.empty())
            return;
        const bool empty = WaitFor([&] {
            const std::vector<pid_t> left = pids();
            for (const pid_t pid : left)
                ::kill(pid, SIGKILL);
            return left.empty();
        });
        if (!empty || ::rmdir(folder.c_str()) != 0)
            ADD_FAILURE() << "the cgroup " << folder << " could not be removed";
    }
    CpuQuotaCgroup(const CpuQuotaCgroup&) = delete;
    CpuQuotaCgroup& operator=(const CpuQuotaCgroup&) = delete;

    bool made() const { return !folder.empty(); }
    // The file a process writes its id to, to move into the cgroup.
    std::string procsFile() const { return folder + "/cgroup.procs"; }
    // The processes in the cgroup now.
    std::vector<pid_t> pids() const {
        std::vector<pid_t> found;
        std::ifstream in(procsFile());
        long pid;
        while (in >> pid)
            found.push_back(static_cast<pid_t>(pid));
        return found;
    }

    std::string folder;
    std::string refusal;

  private:
    // The v1 hierarchy whose super options name "cpu", else the v2 one.
    static bool _findMount(std::string& mountPoint, bool& v1) {
        std::ifstream in("/proc/self/mountinfo");
        std::string line, v2Point;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string word; fields >> word;)
                words.push_back(word);
            size_t dash = 0;
            while (dash < words.size() && words[dash] != "-")
                ++dash;
            if (dash < 5 || dash + 3 >= words.size())
                continue;
            const std::string options = "," + words[dash + 3] + ",";
            if (words[dash + 1] == "cgroup" && options.find(",cpu,") != std::string::npos) {
                mountPoint = words[4];
                v1 = true;
                return true;
            }
            if (words[dash + 1] == "cgroup2" && v2Point.empty())
                v2Point = words[4];
        }
        mountPoint = v2Point;
        return !v2Point.empty();
    }
    bool _write(const std::string& name, const std::string& text) {
        std::ofstream out(folder + "/" + name);
        out << text << '\n';
        out.flush();
        return out.good();
    }
};
