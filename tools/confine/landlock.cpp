// Landlock: the files the program may read, write and execute, TCP (refused), and signals to
// processes outside the confinement (refused). Every right the running ABI knows is handled,
// so whatever is not granted is refused. The constants are the kernel's: the system headers
// may predate the network and scope parts.
#include "confine.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace confine {
namespace {

constexpr long kCreateRuleset = 444;  // the same number on i386 and x86-64
constexpr long kAddRule = 445;
constexpr long kRestrictSelf = 446;
constexpr uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr uint64_t kExecute = 1ull << 0;
constexpr uint64_t kWriteFile = 1ull << 1;
constexpr uint64_t kReadFile = 1ull << 2;
constexpr uint64_t kReadDir = 1ull << 3;
constexpr uint64_t kTruncate = 1ull << 14;
constexpr uint64_t kIoctlDev = 1ull << 15;
constexpr uint64_t kNetBindTcp = 1ull << 0;
constexpr uint64_t kNetConnectTcp = 1ull << 1;
constexpr uint64_t kScopeSignal = 1ull << 1;

// The filesystem rights by the ABI that introduced them: 1 the first thirteen (execute, write,
// read, read directory, remove and make entries of each kind), 2 refer (link and rename across
// directories), 3 truncate, 5 device ioctl.
struct RightsOfAbi {
    int abi;
    uint64_t rights;
};
const RightsOfAbi kFilesystemRights[] = {
    {1, (1ull << 13) - 1},
    {2, 1ull << 13},
    {3, kTruncate},
    {5, kIoctlDev},
};

// Rights that make sense on a file rather than a directory: the kernel refuses the others in a
// rule for a file.
constexpr uint64_t kFileRights = kExecute | kWriteFile | kReadFile | kTruncate | kIoctlDev;

const char* const kNothingConfined = "files, program execution, TCP and signals are not confined";

struct RulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

struct __attribute__((packed)) PathBeneathAttr {
    uint64_t allowed_access;
    int32_t parent_fd;
};

uint64_t filesystem_rights(int abi) {
    uint64_t rights = 0;
    for (const RightsOfAbi& entry : kFilesystemRights) {
        if (entry.abi <= abi) rights |= entry.rights;
    }
    return rights;
}

uint64_t rights_for(Access access, uint64_t handled) {
    switch (access) {
    case Access::Read: return kReadFile | kReadDir;
    case Access::ReadWrite: return handled & ~kExecute;
    case Access::Device: return (kReadFile | kWriteFile | kReadDir | kTruncate | kIoctlDev) & handled;
    case Access::Execute: return kExecute | kReadFile;
    }
    return 0;
}

// Adds one path's rule; a rule the kernel refuses is named and left out, so that path stays
// unreachable. A path that vanished since it was found is left out.
void add_path_rule(int ruleset, const Grant& grant, uint64_t handled) {
    int fd = open(grant.path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    uint64_t rights = rights_for(grant.access, handled);
    if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) rights &= kFileRights;
    PathBeneathAttr rule{rights, fd};
    long result = syscall(kAddRule, ruleset, kRulePathBeneath, &rule, 0);
    int saved = errno;
    close(fd);
    if (result != 0) fprintf(stderr, "vantor-confine: cannot grant %s: %s\n", grant.path.c_str(), strerror(saved));
}

std::vector<Missing> missing_parts(int abi) {
    std::vector<Missing> missing;
    if (abi < 4) missing.push_back({"Landlock ABI " + std::to_string(abi) + " has no network rules", "TCP is not confined"});
    if (abi < 6) missing.push_back({"Landlock ABI " + std::to_string(abi) + " has no signal scope", "signals are not confined"});
    return missing;
}

}  // namespace

int landlock_abi() {
    long abi = syscall(kCreateRuleset, nullptr, 0, kCreateRulesetVersion);
    return abi < 0 ? 0 : (int)abi;
}

std::string describe_landlock(int abi) {
    if (abi == 0) return std::string("Landlock: none: ") + kNothingConfined;
    std::string covered = "files, program execution";
    if (abi >= 4) covered += ", TCP bind and connect";
    if (abi >= 6) covered += ", signals to processes outside";
    return "Landlock: ABI " + std::to_string(abi) + ": " + covered;
}

std::vector<Missing> apply_landlock(const std::vector<Grant>& grants) {
    int abi = landlock_abi();
    if (abi == 0) return {{"the kernel has no Landlock", kNothingConfined}};
    RulesetAttr attr{filesystem_rights(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                     abi >= 6 ? kScopeSignal : 0};
    int ruleset = (int)syscall(kCreateRuleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return {{"Landlock refused the ruleset (" + std::string(strerror(errno)) + ")", kNothingConfined}};
    for (const Grant& grant : grants) add_path_rule(ruleset, grant, attr.handled_access_fs);
    long restricted = syscall(kRestrictSelf, ruleset, 0);
    close(ruleset);
    if (restricted != 0) return {{"Landlock refused to restrict (" + std::string(strerror(errno)) + ")", kNothingConfined}};
    return missing_parts(abi);
}

}  // namespace confine
