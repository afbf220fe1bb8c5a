#include "transport/KrUsableCores.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A fresh folder standing for the file system's root: the /proc/self files
// and the cgroup files that a case writes, removed with everything in it.
class FakeRoot {
  public:
    FakeRoot() {
        char pattern[] = "/tmp/quivo-cgroup-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~FakeRoot() { std::filesystem::remove_all(path); }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;
    // Writes `text` to the absolute path `name` under this root.
    void write(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = path + name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string path;
};

// Mounts as a host with systemd shows them: cgroup v2 at /sys/fs/cgroup.
const char kV2Mount[] =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate,memory_recursiveprot\n";

// A v1 host: cpuset and cpuacct mounted apart, cpu joined with cpuacct, and
// cgroup2 beside them (hybrid). A reader that took "cpu" as a part of
// a word would take cpuset's or cpuacct's hierarchy.
const char kV1Mounts[] =
    "24 23 0:20 / /sys/fs/cgroup tmpfs ro,nosuid,nodev,noexec shared:9 - tmpfs tmpfs ro,mode=755\n"
    "25 24 0:21 / /sys/fs/cgroup/unified rw,nosuid,nodev,noexec,relatime shared:10 - cgroup2 "
    "cgroup2 rw,nsdelegate\n"
    "26 24 0:22 / /sys/fs/cgroup/cpuset rw,nosuid,nodev,noexec,relatime shared:11 - cgroup "
    "cgroup rw,cpuset\n"
    "27 24 0:23 / /sys/fs/cgroup/cpuacct rw,nosuid,nodev,noexec,relatime shared:12 - cgroup "
    "cgroup rw,cpuacct\n"
    "28 24 0:24 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid,nodev,noexec,relatime shared:13 - cgroup "
    "cgroup rw,cpu,cpuacct\n";

// A v2 process in /app.slice/quivo.service, whose cpu.max is `cpuMax`.
size_t UnderV2(size_t cores, const std::string& cpuMax) {
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV2Mount);
    root.write("/proc/self/cgroup", "0::/app.slice/quivo.service\n");
    root.write("/sys/fs/cgroup/app.slice/quivo.service/cpu.max", cpuMax);
    return KrCoresUnderQuota(cores, root.path);
}

// A v1 process in /quivo of the cpu hierarchy, with `quota` and `period` in
// its files (a file left out where null).
size_t UnderV1(size_t cores, const char* quota, const char* period) {
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV1Mounts);
    root.write("/proc/self/cgroup",
               "5:cpuset:/\n4:cpuacct:/\n3:cpu,cpuacct:/quivo\n0::/user.slice\n");
    const std::string folder = "/sys/fs/cgroup/cpu,cpuacct/quivo/";
    if (quota != nullptr)
        root.write(folder + "cpu.cfs_quota_us", quota);
    if (period != nullptr)
        root.write(folder + "cpu.cfs_period_us", period);
    return KrCoresUnderQuota(cores, root.path);
}

}  // namespace

TEST(KrCoresUnderQuota, AV2QuotaLowersTheCoresRoundedUpAndNeverRaisesThem) {
    const std::vector<std::pair<std::string, size_t>> rows = {
        {"200000 100000\n", 2},   // 2 CPUs
        {"max 100000\n", 8},      // no quota
        {"1600000 100000\n", 8},  // above the affinity: changes nothing
        {"800000 100000\n", 8},   // as many as the affinity
        {"700000 100000\n", 7},   // 7 exactly
        {"700001 100000\n", 8},   // just over 7 is 8
        {"150000 100000\n", 2},   // 1.5 is 2
        {"100000 100000\n", 1},   // 1 exactly
        {"1000 100000\n", 1},     // a hundredth is still one core
        {"50000 50000\n", 1},     // another period
        {"300000 200000", 2},     // no line end
    };
    for (const auto& [cpuMax, expected] : rows)
        EXPECT_EQ(UnderV2(8, cpuMax), expected) << cpuMax;
    EXPECT_EQ(UnderV2(1, "200000 100000\n"), 1u);
}

TEST(KrCoresUnderQuota, AGarbledV2QuotaSetsNone) {
    for (const std::string cpuMax :
         {"", "\n", "max\n", "200000\n", "200000 0\n", "0 100000\n", "-200000 100000\n",
          "200000 -100000\n", "200000 100000 100000\n", "2e5 100000\n", "200000x 100000\n",
          "200000 100000x\n", "abc def\n", "99999999999999999999999 100000\n"})
        EXPECT_EQ(UnderV2(8, cpuMax), 8u) << '"' << cpuMax << '"';
}

TEST(KrCoresUnderQuota, AV1QuotaOverItsPeriodLowersTheCores) {
    struct Row {
        const char* quota;
        const char* period;
        size_t expected;
    };
    const std::vector<Row> rows = {
        {"-1\n", "100000\n", 8},       // no quota
        {"200000\n", "100000\n", 2},   // 2 CPUs
        {"150000\n", "100000\n", 2},   // 1.5 is 2
        {"50000\n", "100000\n", 1},    // half a CPU is one core
        {"1600000\n", "100000\n", 8},  // above the affinity
        {"200000", "100000", 2},       // no line ends
        // Missing or garbled files set none.
        {nullptr, "100000\n", 8},
        {"200000\n", nullptr, 8},
        {"200000\n", "0\n", 8},
        {"0\n", "100000\n", 8},
        {"x\n", "100000\n", 8},
        {"200000\n", "\n", 8},
        {"200000 100000\n", "100000\n", 8},
        {"", "", 8},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UnderV1(8, row.quota, row.period), row.expected)
            << (row.quota ? row.quota : "(none)") << " / " << (row.period ? row.period : "(none)");
    }
}

TEST(KrCoresUnderQuota, TheSmallestQuotaUpToTheMountPointCounts) {
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV2Mount);
    root.write("/proc/self/cgroup", "0::/a/b/c\n");
    root.write("/sys/fs/cgroup/a/b/c/cpu.max", "400000 100000\n");
    root.write("/sys/fs/cgroup/a/b/cpu.max", "max 100000\n");
    root.write("/sys/fs/cgroup/a/cpu.max", "300000 100000\n");
    // A file above the mount point belongs to no cgroup.
    root.write("/sys/fs/cpu.max", "100000 100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 3u);
    // The mount point's own quota counts (a container's cgroup in its namespace).
    root.write("/sys/fs/cgroup/cpu.max", "200000 100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
    // The leaf's, where it is the smallest.
    root.write("/sys/fs/cgroup/a/b/c/cpu.max", "100000 100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 1u);
}

TEST(KrCoresUnderQuota, AnAncestorsV1QuotaLimitsToo) {
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV1Mounts);
    root.write("/proc/self/cgroup", "3:cpu,cpuacct:/outer/inner\n");
    const std::string mount = "/sys/fs/cgroup/cpu,cpuacct";
    root.write(mount + "/cpu.cfs_quota_us", "-1\n");
    root.write(mount + "/cpu.cfs_period_us", "100000\n");
    root.write(mount + "/outer/cpu.cfs_quota_us", "300000\n");
    root.write(mount + "/outer/cpu.cfs_period_us", "100000\n");
    root.write(mount + "/outer/inner/cpu.cfs_quota_us", "-1\n");
    root.write(mount + "/outer/inner/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 3u);
}

TEST(KrCoresUnderQuota, TheV1CpuControllerIsFoundAsAWholeWord) {
    // cpuset's and cpuacct's lines and hierarchies come first, with quota
    // files of a single core where a reader that matched "cpu" inside their
    // names would look; the process's cpu cgroup allows 2.
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV1Mounts);
    root.write("/proc/self/cgroup",
               "7:cpuset:/wrong\n6:cpuacct:/wrong\n5:memory:/wrong\n3:cpu,cpuacct:/right\n"
               "0::/wrong\n");
    for (const std::string hierarchy : {"cpuset", "cpuacct", "cpu,cpuacct", "unified"}) {
        for (const std::string folder : {"/wrong", "/right"}) {
            const std::string at = "/sys/fs/cgroup/" + hierarchy + folder;
            root.write(at + "/cpu.cfs_quota_us", "100000\n");
            root.write(at + "/cpu.cfs_period_us", "100000\n");
            root.write(at + "/cpu.max", "100000 100000\n");
        }
    }
    root.write("/sys/fs/cgroup/cpu,cpuacct/right/cpu.cfs_quota_us", "200000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
}

TEST(KrCoresUnderQuota, AMountedV1CpuControllerAppliesBeforeV2) {
    FakeRoot root;
    root.write("/proc/self/cgroup", "3:cpu,cpuacct:/v1\n0::/v2\n");
    root.write("/sys/fs/cgroup/cpu,cpuacct/v1/cpu.cfs_quota_us", "300000\n");
    root.write("/sys/fs/cgroup/cpu,cpuacct/v1/cpu.cfs_period_us", "100000\n");
    root.write("/sys/fs/cgroup/unified/v2/cpu.max", "200000 100000\n");
    root.write("/proc/self/mountinfo", kV1Mounts);
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 3u);
    // Without the cpu hierarchy mounted, v2 applies.
    root.write("/proc/self/mountinfo",
               "25 24 0:21 / /sys/fs/cgroup/unified rw,relatime shared:10 - cgroup2 cgroup2 rw\n"
               "26 24 0:22 / /sys/fs/cgroup/cpuset rw,relatime shared:11 - cgroup cgroup "
               "rw,cpuset\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
    // Nor with the mount and no cpu line for the process.
    root.write("/proc/self/mountinfo", kV1Mounts);
    root.write("/proc/self/cgroup", "4:cpuacct:/v1\n0::/v2\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
}

TEST(KrCoresUnderQuota, ThePathBelowTheMountsRootIsFoundUnderTheMountPoint) {
    // A container's cpu hierarchy bind-mounted from /docker/abc: the
    // process's cgroup /docker/abc/inner is the folder inner of the mount.
    const std::string mount = "/sys/fs/cgroup/cpu";
    const auto rootWith = [&](const std::string& cgroup) {
        auto root = std::make_unique<FakeRoot>();
        root->write("/proc/self/mountinfo",
                    "40 30 0:30 /docker/abc " + mount +
                        " ro,nosuid,nodev,noexec,relatime master:11 - cgroup cgroup rw,cpu\n");
        root->write("/proc/self/cgroup", "2:cpu:" + cgroup + "\n");
        const auto quota = [&](const std::string& folder, const char* us) {
            root->write(mount + folder + "/cpu.cfs_quota_us", us);
            root->write(mount + folder + "/cpu.cfs_period_us", "100000\n");
        };
        quota("", "400000\n");
        quota("/inner", "300000\n");
        // Where a reader that kept the mount's root in the path would look.
        quota("/docker/abc/inner", "100000\n");
        quota("/docker/abc", "100000\n");
        quota("/docker/abcdef", "100000\n");
        quota("/elsewhere", "100000\n");
        return root;
    };
    EXPECT_EQ(KrCoresUnderQuota(8, rootWith("/docker/abc/inner")->path), 3u);
    EXPECT_EQ(KrCoresUnderQuota(8, rootWith("/docker/abc")->path), 4u);
    // Outside the mount's root (a namespace's view), the mount point itself.
    EXPECT_EQ(KrCoresUnderQuota(8, rootWith("/elsewhere")->path), 4u);
    EXPECT_EQ(KrCoresUnderQuota(8, rootWith("/")->path), 4u);
    // A name that only begins like the mount's root is outside it too.
    EXPECT_EQ(KrCoresUnderQuota(8, rootWith("/docker/abcdef")->path), 4u);
}

TEST(KrCoresUnderQuota, AnEscapedMountPointIsReadAsThePathItNames) {
    FakeRoot root;
    root.write("/proc/self/mountinfo",
               "30 23 0:26 / /run/my\\040cgroups\\134x rw,relatime - cgroup2 cgroup2 rw\n");
    root.write("/proc/self/cgroup", "0::/q\n");
    root.write("/run/my cgroups\\x/q/cpu.max", "200000 100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
    // The root may be named with a trailing "/".
    EXPECT_EQ(KrCoresUnderQuota(8, root.path + "/"), 2u);
}

TEST(KrCoresUnderQuota, MissingOrGarbledProcFilesSetNoQuota) {
    const std::string cpuMax = "/sys/fs/cgroup/q/cpu.max";
    struct Row {
        const char* mountinfo;  // null: no file
        const char* cgroup;
    };
    const std::vector<Row> rows = {
        {nullptr, "0::/q\n"},
        {kV2Mount, nullptr},
        {"", "0::/q\n"},
        {kV2Mount, ""},
        // Lines cut short, without the separator, or of another type.
        {"30 23 0:26 / /sys/fs/cgroup rw - cgroup2\n", "0::/q\n"},
        {"30 23 0:26 / /sys/fs/cgroup rw cgroup2 cgroup2 rw\n", "0::/q\n"},
        {"30 23 0:26 /\n", "0::/q\n"},
        {"- cgroup2 cgroup2 rw\n", "0::/q\n"},
        {"30 23 0:26 / sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "0::/q\n"},
        {"30 23 0:26 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n", "0::/q\n"},
        // A cgroup line that is not v2's, or has no path.
        {kV2Mount, "0:/q\n"},
        {kV2Mount, "1::/q\n"},
        {kV2Mount, "0::q\n"},
        {kV2Mount, "0::\n"},
        {kV2Mount, "garbage\n"},
    };
    for (const Row& row : rows) {
        FakeRoot root;
        if (row.mountinfo != nullptr)
            root.write("/proc/self/mountinfo", row.mountinfo);
        if (row.cgroup != nullptr)
            root.write("/proc/self/cgroup", row.cgroup);
        root.write(cpuMax, "200000 100000\n");
        root.write("/sys/fs/cgroup/cpu.max", "200000 100000\n");
        EXPECT_EQ(KrCoresUnderQuota(8, root.path), 8u)
            << (row.mountinfo ? row.mountinfo : "(no mountinfo)") << " | "
            << (row.cgroup ? row.cgroup : "(no cgroup)");
    }
    // The same files, whole, give the quota: the rows above fail for what they lack.
    FakeRoot root;
    root.write("/proc/self/mountinfo", kV2Mount);
    root.write("/proc/self/cgroup", "0::/q\n");
    root.write(cpuMax, "200000 100000\n");
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 2u);
    // A folder that does not exist at all, and a cpu.max that is a folder.
    EXPECT_EQ(KrCoresUnderQuota(8, root.path + "/nothing"), 8u);
    std::filesystem::remove(root.path + cpuMax);
    std::filesystem::create_directory(root.path + cpuMax);
    EXPECT_EQ(KrCoresUnderQuota(8, root.path), 8u);
}

TEST(KrCoresUnderQuota, NeverGivesLessThanOneCore) {
    EXPECT_EQ(UnderV2(0, "max 100000\n"), 1u);
    EXPECT_EQ(UnderV2(0, "100000 100000\n"), 1u);
    FakeRoot root;
    EXPECT_EQ(KrCoresUnderQuota(0, root.path), 1u);
}

TEST(KrUsableCores, IsAtMostTheAffinityAndAtLeastOne) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const size_t usable = KrUsableCores();
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, static_cast<size_t>(CPU_COUNT(&allowed)));
}
