/*
 * Keeps the guest CPU choice that main() records, copies the guest code into one executable arena
 * run the first time any label's address is asked for, hands out thunks from a single executable
 * page, and re-runs the test program as a child process. GUEST and THUNK share one mutex, so
 * threads that touch the code or a new thunk at the same moment still create each only once. CALL
 * goes through GUEST, so calling any label also triggers the copy.
 */
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support.h"
#include "wow64/arena.h"

extern char** environ;

namespace {

// Written only by SET_CPU_CHOICE, which main() calls before any case runs, so no lock guards it.
bool g_ready;
std::string g_why;

std::mutex g_mutex;
uint8_t* g_code;       // the arena copy of guest_code.S
uint8_t* g_thunks;     // a page of thunks
size_t g_thunk_count;
// Memoizes each (index, argbytes) pair, so asking twice returns the same address and never writes
// a second thunk.
std::map<std::pair<uint32_t, uint32_t>, uint32_t> g_thunk_at;

constexpr size_t THUNK_PAGE = 4096;

}  // namespace

bool CPU_READY() {
    return g_ready;
}

const char* CPU_WHY() {
    return g_why.c_str();
}

void SET_CPU_CHOICE(bool ready, const char* why) {
    g_ready = ready;
    g_why = why;
}

// Keeps only the low 32 bits, so the result is meaningful only for addresses below 4 GiB, such as
// the arena's.
uint32_t LOW(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t GUEST(const uint8_t* label) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_code) {
        size_t size = guest_code_end - guest_code_begin;
        g_code = static_cast<uint8_t*>(arena::ALLOC_PAGES(size, true));
        memcpy(g_code, guest_code_begin, size);
    }
    // A label keeps its offset from guest_code_begin in the copy: a label 0x40 bytes in maps to
    // g_code + 0x40.
    return LOW(g_code + (label - guest_code_begin));
}

uint32_t THUNK(uint32_t index, uint32_t argbytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto known = g_thunk_at.find({index, argbytes});
    if (known != g_thunk_at.end()) return known->second;
    if (!g_thunks) g_thunks = static_cast<uint8_t*>(arena::ALLOC_PAGES(THUNK_PAGE, true));
    // The page never grows: once another thunk would pass 4096 bytes, THUNK returns 0, and that
    // failure is not memoized.
    if ((g_thunk_count + 1) * guestcpu::THUNK_SIZE > THUNK_PAGE) return 0;
    uint8_t* at = g_thunks + g_thunk_count++ * guestcpu::THUNK_SIZE;
    guestcpu::WRITE_THUNK(at, index, argbytes);
    return g_thunk_at[{index, argbytes}] = LOW(at);
}

uint32_t CALL(const uint8_t* label, std::initializer_list<uint32_t> args) {
    return guestcpu::CALL_GUEST(GUEST(label), args.begin(), args.size());
}

int RUN_FRESH(const char* scenario, char* output, size_t size) {
    int out[2];
    if (pipe(out) != 0) return -1;
    // The environment array points into this string, so it must live until posix_spawn has
    // returned.
    std::string variable = std::string(CHILD_VARIABLE) + "=" + scenario;
    std::vector<char*> environment;
    for (char** e = environ; *e; e++) environment.push_back(*e);
    environment.push_back(&variable[0]);
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char program[] = "/proc/self/exe";
    char* argv[] = {program, nullptr};
    pid_t child;
    int error = posix_spawn(&child, program, &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read() see end of file once the child exits; otherwise
    // the loop below would block.
    close(out[1]);
    // Appends after text already there, so output must hold a terminated string on entry.
    size_t used = strlen(output);
    ssize_t got;
    while (used + 1 < size && (got = read(out[0], output + used, size - used - 1)) > 0) used += got;
    output[used] = 0;
    close(out[0]);
    if (error) return -1;
    int status;
    // A child killed by a signal counts as not exiting and gives -1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
