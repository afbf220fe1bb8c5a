#pragma once
// The cores this process may run on: those of its CPU affinity (taskset, a
// container's cpuset), else the machine's, lowered by the CPU quota of its
// cgroup where one is set (as `docker run --cpus=2` sets it), rounded up.
// What the server sizes its workers and its program slots by, so that a
// process given 2 CPUs of 8, by affinity or by quota, runs as many programs
// as 2 cores can carry. Neither function throws.

#include <cstddef>
#include <string>

size_t KrUsableCores();

// `cores` lowered by the CPU quota of this process's cgroup, rounded up and
// at least 1. /proc/self/cgroup, /proc/self/mountinfo and the cgroup's files
// are read under the folder `root` ("" or "/" for the system's own). The
// cgroup v1 "cpu" controller applies where it is mounted (its
// cpu.cfs_quota_us over cpu.cfs_period_us), else cgroup v2's cpu.max; the
// smallest quota from the process's cgroup up to its hierarchy's mount point
// counts. A file missing, unreadable or malformed sets no quota.
size_t KrCoresUnderQuota(size_t cores, const std::string& root);
