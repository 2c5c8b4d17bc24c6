// vantor-confine: confines itself with a private mount view, Landlock and a seccomp filter,
// then runs the game's program (the i386 platform program, or the emulator running it).
#pragma once
#include <string>
#include <vector>

namespace confine {

// What a path is granted: the game's own files, devices, read-only system files, programs.
enum class Access { Read, ReadWrite, Device, Execute };

struct Grant {
    std::string path;
    Access access;
};

struct Options {
    std::string game;                  // --game DIR, empty when not given
    std::vector<std::string> allowed;  // --allow DIR...
    bool require = false;              // refuse to run when a layer is missing
    std::string program;               // PROGRAM as given
    std::string program_path;          // PROGRAM found in PATH
    std::vector<char*> argv;           // PROGRAM and its arguments, null-terminated
};

// One layer (or part of one) that could not be applied: why, and what stays open.
struct Missing {
    std::string reason;
    std::string consequence;  // what stays open, as "... are not confined"
};

// grants.cpp: every path the program may reach, existing ones only.
std::vector<Grant> collect_grants(const Options& options);
// The ELF interpreter a program names (PT_INTERP), or the #! interpreter of a script; empty
// when it names none.
std::string interpreter_of(const std::string& program);
// The home directory from the password file, which Mesa uses for its shader cache.
std::string password_home();

// view.cpp: a private mount view hiding the user's runtime directory and home directories,
// with only the granted paths bound back. Empty on success.
std::vector<Missing> build_private_view(const std::vector<Grant>& grants);
// The directories the private view hides on this machine.
std::vector<std::string> hidden_trees();

// landlock.cpp
int landlock_abi();  // 0 when the kernel has no Landlock
std::vector<Missing> apply_landlock(const std::vector<Grant>& grants);
std::string describe_landlock(int abi);

// seccomp.cpp
bool seccomp_available();
std::vector<Missing> apply_seccomp();

}  // namespace confine
