// The private mount view: in a user namespace of its own, the confined program sees an empty
// directory where the user's runtime directory, the home directories and /tmp were, with only
// the granted paths under them bound back at their places (the sound server's directory, the
// game, the settings files, the shader cache, the X server's sockets). That hides the user's
// files and the sockets Landlock cannot refuse a connection to (the D-Bus session bus, the
// keyring, an ssh agent's socket in /tmp). /dev/shm is a fresh one of its own. The program
// cannot undo the view: the seccomp filter refuses mount calls and Landlock refuses changes to
// the mounts of a confined process.
#include "confine.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace confine {
namespace {

struct HiddenTree {
    std::string path;
    const char* mode;  // of the empty directory shown in its place
    bool fresh;        // granted as a whole, yet shown empty: the program's own
};

// A path bound back into a hidden tree, opened before the tree is covered.
struct BindBack {
    std::string path;
    int fd;
};

bool is_under(const std::string& path, const std::string& tree) {
    return path == tree || (path.size() > tree.size() && path.compare(0, tree.size(), tree) == 0 && path[tree.size()] == '/');
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<HiddenTree> trees_to_hide() {
    std::vector<HiddenTree> candidates;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    char resolved[4096];
    if (runtime && runtime[0] == '/' && realpath(runtime, resolved)) candidates.push_back({resolved, "0700", false});
    candidates.push_back({"/home", "0755", false});
    candidates.push_back({"/root", "0700", false});
    candidates.push_back({"/tmp", "1777", false});
    candidates.push_back({"/dev/shm", "1777", true});
    std::vector<HiddenTree> trees;
    for (const HiddenTree& tree : candidates) {
        if (tree.path == "/" || !is_directory(tree.path)) continue;
        bool nested = std::any_of(candidates.begin(), candidates.end(), [&](const HiddenTree& other) {
            return other.path != tree.path && is_under(tree.path, other.path);
        });
        if (!nested) trees.push_back(tree);
    }
    return trees;
}

bool write_file(const char* path, const char* text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool written = write(fd, text, strlen(text)) == (ssize_t)strlen(text);
    return close(fd) == 0 && written;
}

// Enters a new user and mount namespace where the user's ids map to themselves.
bool enter_namespaces() {
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    char map[64];
    snprintf(map, sizeof map, "%u %u 1\n", (unsigned)uid, (unsigned)uid);
    if (!write_file("/proc/self/uid_map", map)) return false;
    if (!write_file("/proc/self/setgroups", "deny")) return false;
    snprintf(map, sizeof map, "%u %u 1\n", (unsigned)gid, (unsigned)gid);
    return write_file("/proc/self/gid_map", map);
}

// The granted paths under the hidden trees, outermost first, each opened in the new mount
// namespace (a bind source must belong to it). Paths inside an earlier one come along with it.
std::vector<BindBack> open_bind_backs(const std::vector<Grant>& grants, const std::vector<HiddenTree>& trees) {
    std::vector<std::string> paths;
    for (const Grant& grant : grants) {
        for (const HiddenTree& tree : trees) {
            if (is_under(grant.path, tree.path) && !(tree.fresh && grant.path == tree.path)) paths.push_back(grant.path);
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<BindBack> binds;
    for (const std::string& path : paths) {
        if (!binds.empty() && is_under(path, binds.back().path)) continue;
        int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) binds.push_back({path, fd});
    }
    return binds;
}

void make_parents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

bool make_mount_point(const BindBack& bind) {
    struct stat st;
    if (fstat(bind.fd, &st) != 0) return false;
    make_parents(bind.path);
    if (S_ISDIR(st.st_mode)) return mkdir(bind.path.c_str(), 0755) == 0 || errno == EEXIST;
    int fd = open(bind.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    return fd >= 0 && close(fd) == 0;
}

bool bind_back(const BindBack& bind) {
    char source[64];
    snprintf(source, sizeof source, "/proc/self/fd/%d", bind.fd);
    return make_mount_point(bind) && mount(source, bind.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

bool cover(const HiddenTree& tree) {
    char options[32];
    snprintf(options, sizeof options, "mode=%s", tree.mode);
    return mount("tmpfs", tree.path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Covers the trees and binds the granted paths back; on a failure every cover is taken away
// again, so that the program sees the full view rather than a broken one.
bool hide_trees(const std::vector<HiddenTree>& trees, const std::vector<BindBack>& binds) {
    size_t covered = 0;
    while (covered < trees.size() && cover(trees[covered])) covered++;
    bool complete = covered == trees.size();
    for (size_t i = 0; complete && i < binds.size(); i++) complete = bind_back(binds[i]);
    if (complete) return true;
    int saved = errno;
    while (covered > 0) umount2(trees[--covered].path.c_str(), MNT_DETACH);
    errno = saved;
    return false;
}

std::string join(const std::vector<HiddenTree>& trees) {
    std::string text;
    for (const HiddenTree& tree : trees) text += (text.empty() ? "" : ", ") + tree.path;
    return text;
}

}  // namespace

std::vector<std::string> hidden_trees() {
    std::vector<std::string> paths;
    for (const HiddenTree& tree : trees_to_hide()) paths.push_back(tree.path);
    return paths;
}

std::vector<Missing> build_private_view(const std::vector<Grant>& grants) {
    std::vector<HiddenTree> trees = trees_to_hide();
    const std::string hidden = trees.empty() ? "the user's runtime and home directories are" : join(trees) + " are";
    if (!enter_namespaces()) {
        return {{"no user namespaces (" + std::string(strerror(errno)) + ")", hidden + " not hidden"}};
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return {{"cannot make the mounts private (" + std::string(strerror(errno)) + ")", hidden + " not hidden"}};
    }
    std::vector<BindBack> binds = open_bind_backs(grants, trees);
    bool hidden_well = hide_trees(trees, binds);
    int saved = errno;
    for (const BindBack& bind : binds) close(bind.fd);
    if (!hidden_well) return {{"cannot build the private view (" + std::string(strerror(saved)) + ")", hidden + " not hidden"}};
    return {};
}

}  // namespace confine
