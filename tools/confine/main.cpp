// vantor-confine [--game DIR] [--allow DIR]... [--require] -- PROGRAM [ARGS...]
// vantor-confine --report
//
// Confines itself, then runs PROGRAM with ARGS and the environment unchanged: a private mount
// view (user namespaces), Landlock (files, program execution, TCP, signals) and a seccomp
// filter (process creation, other processes, mounts and namespaces, kernel code, sockets).
// A layer the kernel lacks is named in a note and the program runs anyway, unless --require
// asks for every layer. Exits 125 on its own errors, 126 and 127 as a shell does when PROGRAM
// cannot be run.
#include "confine.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace confine {
namespace {

constexpr int kOwnError = 125;
constexpr int kCannotExecute = 126;
constexpr int kNotFound = 127;

const char kUsage[] =
    "usage: vantor-confine [--game DIR] [--allow DIR]... [--require] -- PROGRAM [ARGS...]\n"
    "       vantor-confine --report\n";

[[noreturn]] void fail(int status, const char* what, const char* detail) {
    fprintf(stderr, "vantor-confine: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(status);
}

[[noreturn]] void usage_error(const char* what) {
    if (what) fprintf(stderr, "vantor-confine: unknown option or missing value: %s\n", what);
    else fprintf(stderr, "vantor-confine: no program given after --\n");
    fputs(kUsage, stderr);
    exit(kOwnError);
}

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads the options up to "--"; PROGRAM and its arguments follow.
Options parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        bool has_value = i + 1 < argc;
        if (strcmp(argv[i], "--require") == 0) options.require = true;
        else if (strcmp(argv[i], "--game") == 0 && has_value) options.game = argv[++i];
        else if (strcmp(argv[i], "--allow") == 0 && has_value) options.allowed.push_back(argv[++i]);
        else usage_error(argv[i]);
    }
    if (i + 1 >= argc) usage_error(nullptr);
    if (!options.game.empty() && !is_directory(options.game.c_str())) fail(kOwnError, "no such directory", options.game.c_str());
    for (const std::string& dir : options.allowed) {
        if (!is_directory(dir.c_str())) fail(kOwnError, "no such directory", dir.c_str());
    }
    options.program = argv[i + 1];
    options.argv.assign(argv + i + 1, argv + argc);
    options.argv.push_back(nullptr);
    return options;
}

// PROGRAM as execvp would find it; exits as a shell does when there is none to run.
std::string find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        if (access(program.c_str(), F_OK) != 0) fail(kNotFound, program.c_str(), strerror(errno));
        if (access(program.c_str(), X_OK) != 0 || is_directory(program.c_str())) fail(kCannotExecute, program.c_str(), "cannot execute");
        return program;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0 && !is_directory(candidate.c_str())) return candidate;
        start = end + 1;
    }
    fail(kNotFound, program.c_str(), "not found");
}

bool user_namespaces_work() {
    pid_t child = fork();
    if (child == 0) _exit(unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int report() {
    printf("%s\n", describe_landlock(landlock_abi()).c_str());
    if (seccomp_available()) printf("seccomp: system calls (i386 and x86-64 tables)\n");
    else printf("seccomp: none: system calls are not confined\n");
    std::string trees;
    for (const std::string& tree : hidden_trees()) trees += (trees.empty() ? "" : ", ") + tree;
    if (user_namespaces_work()) printf("user namespaces: private view of %s\n", trees.empty() ? "nothing to hide" : trees.c_str());
    else printf("user namespaces: none: %s not hidden\n", trees.empty() ? "nothing" : trees.c_str());
    return 0;
}

// Names each layer that is missing: a note, or an error that stops here with --require.
void judge_missing(const std::vector<Missing>& missing, bool require) {
    for (const Missing& layer : missing) {
        fprintf(stderr, "vantor-confine: %s: %s: %s\n", require ? "error" : "note", layer.reason.c_str(), layer.consequence.c_str());
    }
    if (require && !missing.empty()) exit(kOwnError);
}

void append(std::vector<Missing>& all, const std::vector<Missing>& more) { all.insert(all.end(), more.begin(), more.end()); }

int run(const Options& options) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail(kOwnError, "cannot set no_new_privs", strerror(errno));
    std::vector<Grant> grants = collect_grants(options);
    std::vector<Missing> missing = build_private_view(grants);
    append(missing, apply_landlock(grants));
    append(missing, apply_seccomp());
    judge_missing(missing, options.require);
    execv(options.program_path.c_str(), options.argv.data());
    int error = errno;
    fail(error == ENOENT ? kNotFound : kCannotExecute, options.program.c_str(), strerror(error));
}

}  // namespace
}  // namespace confine

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--report") == 0) return confine::report();
    confine::Options options = confine::parse(argc, argv);
    options.program_path = confine::find_program(options.program);
    return confine::run(options);
}
