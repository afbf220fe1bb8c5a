#include "transport/KrUsableCores.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/KrFileHandle.h"

namespace {

// The whole text of the file at `path`; nothing when it cannot be read
// (also a folder or a FIFO where a file was expected).
std::optional<std::string> FileText(const std::string& path) {
    const KrFileHandle file = KrFileHandle::openForReading(path.c_str());
    if (!file.isOpen())
        return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t n = file.read(chunk, sizeof chunk);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(chunk, static_cast<size_t>(n));
    }
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find_first_of(separators, at);
        if (end == std::string_view::npos)
            end = text.size();
        pieces.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return pieces;
}

// The words of `text` between blanks and line ends.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    for (const std::string_view piece : Split(text, " \t\n"))
        if (!piece.empty())
            words.push_back(piece);
    return words;
}

bool HasWord(std::string_view list, std::string_view word) {
    const std::vector<std::string_view> words = Split(list, ",");
    return std::find(words.begin(), words.end(), word) != words.end();
}

// A number written whole in decimal, or nothing.
std::optional<long long> Number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The CPUs that `quota` µs per `period` µs give, rounded up; nothing for a
// quota or period that is not positive (v1 writes -1 for none).
std::optional<unsigned long long> QuotaCores(std::optional<long long> quota,
                                             std::optional<long long> period) {
    if (!quota || !period || *quota <= 0 || *period <= 0)
        return std::nullopt;
    const auto q = static_cast<unsigned long long>(*quota);
    const auto p = static_cast<unsigned long long>(*period);
    return q / p + (q % p != 0 ? 1 : 0);
}

// cgroup v2: "max 100000" (none) or "200000 100000".
std::optional<unsigned long long> V2Quota(const std::string& folder) {
    const std::optional<std::string> text = FileText(folder + "/cpu.max");
    if (!text)
        return std::nullopt;
    const std::vector<std::string_view> words = Words(*text);
    if (words.size() != 2 || words[0] == "max")
        return std::nullopt;
    return QuotaCores(Number(words[0]), Number(words[1]));
}

// cgroup v1: cpu.cfs_quota_us (-1 for none) over cpu.cfs_period_us.
std::optional<unsigned long long> V1Quota(const std::string& folder) {
    const auto one = [&](const char* name) -> std::optional<long long> {
        const std::optional<std::string> text = FileText(folder + "/" + name);
        if (!text)
            return std::nullopt;
        const std::vector<std::string_view> words = Words(*text);
        return words.size() == 1 ? Number(words[0]) : std::nullopt;
    };
    return QuotaCores(one("cpu.cfs_quota_us"), one("cpu.cfs_period_us"));
}

// mountinfo writes a blank, tab, line end or backslash in a path as a
// backslash and three octal digits.
std::string Unescaped(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                     (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Mount {
    std::string root;   // the folder of the hierarchy that is mounted
    std::string point;  // where, without a trailing "/"
};

// The first mount of type `type` ("cgroup" or "cgroup2") whose super options
// hold `option` (any when empty).
std::optional<Mount> FindMount(const std::string& mountinfo, std::string_view type,
                               std::string_view option) {
    for (const std::string_view line : Split(mountinfo, "\n")) {
        // ID parent major:minor root point options [optional fields...] - type source super
        const std::vector<std::string_view> fields = Split(line, " ");
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (dash - fields.begin() < 6 || fields.end() - dash != 4)
            continue;
        if (dash[1] != type || (!option.empty() && !HasWord(dash[3], option)))
            continue;
        Mount mount{Unescaped(fields[3]), Unescaped(fields[4])};
        if (mount.point.empty() || mount.point[0] != '/')
            continue;
        while (mount.point.size() > 1 && mount.point.back() == '/')
            mount.point.pop_back();
        if (mount.point == "/")
            mount.point.clear();
        return mount;
    }
    return std::nullopt;
}

// The cgroup path of the v1 line whose controllers hold `controller`, or of
// the v2 line ("0::/path") when `controller` is empty.
std::optional<std::string> CgroupPath(const std::string& cgroups, std::string_view controller) {
    for (const std::string_view line : Split(cgroups, "\n")) {
        const size_t first = line.find(':');
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (path.empty() || path[0] != '/')
            continue;
        const bool match = controller.empty() ? id == "0" && controllers.empty()
                                              : HasWord(controllers, controller);
        if (match)
            return std::string(path);
    }
    return std::nullopt;
}

// The folders whose quotas limit the cgroup at `path`: its own and those
// above it up to the mount point, all under `root`. Where the path lies
// outside the mounted folder (a cgroup namespace, a container's bind mount)
// the mount point is the process's cgroup as far as can be seen.
std::vector<std::string> LimitingFolders(const std::string& root, const Mount& mount,
                                         const std::string& path) {
    std::string below;
    if (mount.root == "/")
        below = path;
    else if (path == mount.root)
        below.clear();
    else if (path.compare(0, mount.root.size(), mount.root) == 0 && path[mount.root.size()] == '/')
        below = path.substr(mount.root.size());
    while (!below.empty() && below.back() == '/')
        below.pop_back();
    std::vector<std::string> folders;
    for (;;) {
        folders.push_back(root + mount.point + below);
        if (below.empty())
            return folders;
        below.erase(below.rfind('/'));
    }
}

}  // namespace

size_t KrCoresUnderQuota(size_t cores, const std::string& root) {
    std::string base = root;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::optional<unsigned long long> least;
    const std::optional<std::string> cgroups = FileText(base + "/proc/self/cgroup");
    const std::optional<std::string> mountinfo = FileText(base + "/proc/self/mountinfo");
    if (cgroups && mountinfo) {
        // On a hybrid host the v1 cpu controller, where it is mounted, is the
        // one that throttles: the v2 hierarchy then has no cpu controller.
        std::vector<std::string> folders;
        bool v1 = false;
        const std::optional<Mount> v1Mount = FindMount(*mountinfo, "cgroup", "cpu");
        const std::optional<std::string> v1Path = CgroupPath(*cgroups, "cpu");
        if (v1Mount && v1Path) {
            folders = LimitingFolders(base, *v1Mount, *v1Path);
            v1 = true;
        } else {
            const std::optional<Mount> v2Mount = FindMount(*mountinfo, "cgroup2", "");
            const std::optional<std::string> v2Path = CgroupPath(*cgroups, "");
            if (v2Mount && v2Path)
                folders = LimitingFolders(base, *v2Mount, *v2Path);
        }
        for (const std::string& folder : folders) {
            const std::optional<unsigned long long> quota = v1 ? V1Quota(folder) : V2Quota(folder);
            if (quota && (!least || *quota < *least))
                least = quota;
        }
    }
    if (least && *least < cores)
        cores = static_cast<size_t>(*least);
    return std::max<size_t>(cores, 1);
}

size_t KrUsableCores() {
    size_t cores = 0;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = static_cast<size_t>(std::max(CPU_COUNT(&allowed), 0));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return KrCoresUnderQuota(cores, "/");
}
