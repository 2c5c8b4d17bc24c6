// The seccomp filter: system calls that create processes, reach into other processes, change
// the mount or namespace view, load kernel code or open network sockets. The program may be an
// i386 program (whose system calls arrive with the i386 numbers, and which can also switch to
// 64-bit code and make x86-64 calls) or the x86-64 emulator running one, so the filter judges
// both tables, each with its own numbers.
//
// Running other programs is not judged here: a filter cannot tell the confiner's own execve from
// a later one. Landlock's execute right does it (only the program and its interpreter).
//
// i386's socketcall carries the socket family in memory, out of a filter's reach, and the C
// library of i386 programs opens every socket through it (including the X connection), so it is
// allowed: natively, an i386 program may open UDP sockets and any other family the kernel
// lets an unprivileged process open; TCP stays refused by Landlock. Under the emulator the
// guest's socketcall becomes the host's own socket call, which the filter judges.
#include "confine.h"

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace confine {
namespace {

constexpr int kAbsent = -1;
// x32 system calls are x86-64 calls with this bit set in their number.
constexpr uint32_t kX32Bit = 0x40000000;

enum class Rule {
    Refuse,          // EPERM
    NotImplemented,  // ENOSYS: the C library falls back to an older call the filter judges
    OnlyThreads,     // allowed only with CLONE_THREAD in the flags (the first argument on both)
    OnlyUnix,        // allowed only for AF_UNIX (the first argument)
};

struct SystemCall {
    const char* name;
    int x86_64;
    int i386;
    Rule rule;
};

const SystemCall kSystemCalls[] = {
    {"fork", 57, 2, Rule::Refuse},
    {"vfork", 58, 190, Rule::Refuse},
    {"clone", 56, 120, Rule::OnlyThreads},
    {"clone3", 435, 435, Rule::NotImplemented},
    {"socket", 41, 359, Rule::OnlyUnix},
    {"socketpair", 53, 360, Rule::OnlyUnix},
    {"ptrace", 101, 26, Rule::Refuse},
    {"process_vm_readv", 310, 347, Rule::Refuse},
    {"process_vm_writev", 311, 348, Rule::Refuse},
    {"pidfd_getfd", 438, 438, Rule::Refuse},
    {"process_madvise", 440, 440, Rule::Refuse},
    {"io_uring_setup", 425, 425, Rule::Refuse},
    {"io_uring_enter", 426, 426, Rule::Refuse},
    {"io_uring_register", 427, 427, Rule::Refuse},
    {"bpf", 321, 357, Rule::Refuse},
    {"perf_event_open", 298, 336, Rule::Refuse},
    {"userfaultfd", 323, 374, Rule::Refuse},
    {"unshare", 272, 310, Rule::Refuse},
    {"setns", 308, 346, Rule::Refuse},
    {"mount", 165, 21, Rule::Refuse},
    {"umount", kAbsent, 22, Rule::Refuse},
    {"umount2", 166, 52, Rule::Refuse},
    {"pivot_root", 155, 217, Rule::Refuse},
    {"chroot", 161, 61, Rule::Refuse},
    {"open_tree", 428, 428, Rule::Refuse},
    {"move_mount", 429, 429, Rule::Refuse},
    {"fsopen", 430, 430, Rule::Refuse},
    {"fsconfig", 431, 431, Rule::Refuse},
    {"fsmount", 432, 432, Rule::Refuse},
    {"fspick", 433, 433, Rule::Refuse},
    {"mount_setattr", 442, 442, Rule::Refuse},
    {"open_by_handle_at", 304, 342, Rule::Refuse},
    {"keyctl", 250, 288, Rule::Refuse},
    {"add_key", 248, 286, Rule::Refuse},
    {"request_key", 249, 287, Rule::Refuse},
    {"kexec_load", 246, 283, Rule::Refuse},
    {"kexec_file_load", 320, kAbsent, Rule::Refuse},
    {"init_module", 175, 128, Rule::Refuse},
    {"finit_module", 313, 350, Rule::Refuse},
    {"delete_module", 176, 129, Rule::Refuse},
    {"reboot", 169, 88, Rule::Refuse},
    {"swapon", 167, 87, Rule::Refuse},
    {"swapoff", 168, 115, Rule::Refuse},
    {"acct", 163, 51, Rule::Refuse},
    {"iopl", 172, 110, Rule::Refuse},
    {"ioperm", 173, 101, Rule::Refuse},
};

using Program = std::vector<sock_filter>;

sock_filter statement(uint16_t code, uint32_t k) { return BPF_STMT(code, k); }
sock_filter jump(uint16_t code, uint32_t k, uint8_t if_true, uint8_t if_false) { return BPF_JUMP(code, k, if_true, if_false); }
sock_filter give(uint32_t action) { return statement(BPF_RET | BPF_K, action); }
sock_filter refuse(int error) { return give(SECCOMP_RET_ERRNO | (uint32_t)error); }
sock_filter load(uint32_t offset) { return statement(BPF_LD | BPF_W | BPF_ABS, offset); }

// The low 32 bits of the first argument (little-endian): flags and families are ints.
constexpr uint32_t kFirstArgument = offsetof(seccomp_data, args[0]);

// What runs once the number matched; every path ends in a return, so the accumulator still
// holds the number for the next system call's test when the number did not match.
Program judgement(Rule rule) {
    switch (rule) {
    case Rule::Refuse: return {refuse(EPERM)};
    case Rule::NotImplemented: return {refuse(ENOSYS)};
    case Rule::OnlyThreads:
        return {load(kFirstArgument), jump(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1),
                give(SECCOMP_RET_ALLOW), refuse(EPERM)};
    case Rule::OnlyUnix:
        return {load(kFirstArgument), jump(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 1),
                give(SECCOMP_RET_ALLOW), refuse(EPERM)};
    }
    return {refuse(EPERM)};
}

// One architecture's part: the number loaded once, then each system call of the table that the
// architecture has; anything else is allowed.
Program architecture_part(int SystemCall::*number, bool refuse_x32) {
    Program part{load(offsetof(seccomp_data, nr))};
    if (refuse_x32) {
        part.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, kX32Bit, 0, 1));
        part.push_back(refuse(EPERM));
    }
    for (const SystemCall& call : kSystemCalls) {
        if (call.*number == kAbsent) continue;
        Program body = judgement(call.rule);
        part.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)(call.*number), 0, (uint8_t)body.size()));
        part.insert(part.end(), body.begin(), body.end());
    }
    part.push_back(give(SECCOMP_RET_ALLOW));
    return part;
}

// Dispatch on the architecture of the call. Only x86-64 and i386 calls reach a filter on an
// x86-64 or i386 kernel, so any other architecture would be a fault: the process is killed
// rather than let through unjudged.
Program whole_filter() {
    Program x86_64 = architecture_part(&SystemCall::x86_64, true);
    Program i386 = architecture_part(&SystemCall::i386, false);
    Program filter{
        load(offsetof(seccomp_data, arch)),
        jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 1),
        statement(BPF_JMP | BPF_JA, 3),
        jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_I386, 0, 1),
        statement(BPF_JMP | BPF_JA, (uint32_t)(1 + x86_64.size())),
        give(SECCOMP_RET_KILL_PROCESS),
    };
    filter.insert(filter.end(), x86_64.begin(), x86_64.end());
    filter.insert(filter.end(), i386.begin(), i386.end());
    return filter;
}

}  // namespace

// The filter knows the x86 tables only: built for another architecture, the confiner has no
// filter to offer.
bool seccomp_available() {
#if defined(__x86_64__) || defined(__i386__)
    return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
#else
    return false;
#endif
}

std::vector<Missing> apply_seccomp() {
#if !defined(__x86_64__) && !defined(__i386__)
    return {{"no system call table for this machine's architecture", "system calls are not confined"}};
#endif
    if (!seccomp_available()) return {{"the kernel has no seccomp filters", "system calls are not confined"}};
    Program filter = whole_filter();
    sock_fprog program{(unsigned short)filter.size(), filter.data()};
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
        return {{"the kernel refused the seccomp filter (" + std::string(strerror(errno)) + ")", "system calls are not confined"}};
    }
    return {};
}

}  // namespace confine
