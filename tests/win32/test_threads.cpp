#include <doctest/doctest.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>


#include <string>

#include "Emulated/ring.h"
#include "ground/host.h"
#include "tests/unit/capture.h"
#include "win32/entries.h"
#include "win32/threads.h"

namespace {
volatile int routine_runs;

DWORD __attribute__((stdcall)) exit_with(uint32_t code) {
    routine_runs++;
    ExitThread(code);
    return 5;  // never reached
}

DWORD __attribute__((stdcall)) return_at_once(uint32_t) {
    routine_runs++;
    return 7;
}

// The slot a real thread ran in, once its routine has ended (null after 20 s). The host
// reuses the identities of ended threads, so the parameter tells the slots apart.
THREADSLOT* ended_slot(HANDLE handle, uint32_t parameter) {
    uint32_t identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)) - 1;
    for (int wait = 0; wait < 20000; wait++) {
        for (THREADSLOT& slot : G_TTHREADS)
            if (__atomic_load_n(&slot.thread, __ATOMIC_ACQUIRE) == identity && slot.parameter == parameter &&
                __atomic_load_n(&slot.start, __ATOMIC_ACQUIRE) == 0)
                return &slot;
        SLEEPMS(1);
    }
    return nullptr;
}

int refuse_to_start(uintptr_t*, void* (*)(void*), void*) {
    return 11;  // EAGAIN
}
}  // namespace

// The unit program's only CreateThread calls: the first one is the game thread.
TEST_CASE("guest threads run through their slots and carry their exit codes") {
    uintptr_t saved_rendertid = RENDERTID;
    RENDERTID = THREADID();

    // The first thread is recorded and not started; THREADHANDLER runs it where it is called.
    routine_runs = 0;
    HANDLE game = nullptr;
    capture_stdout([&] { game = CreateThread(nullptr, 0, reinterpret_cast<void*>(exit_with), nullptr, 0, nullptr); });
    REQUIRE(game == reinterpret_cast<HANDLE>(RENDERTID | 1));
    THREADSLOT& game_slot = G_TTHREADS[G_SINGLETHREAD];
    CHECK(game_slot.start == reinterpret_cast<uintptr_t>(exit_with));
    CHECK(game_slot.thread != 0);
    CHECK(routine_runs == 0);
    capture_stdout([] { THREADHANDLER(G_SINGLETHREAD); });
    CHECK(routine_runs == 1);
    CHECK(game_slot.exitcode == 0);  // ExitThread(0), told apart from the plain return
    CHECK(game_slot.start == 0);
    CHECK(game_slot.thread == static_cast<uint32_t>(THREADID()));
    THREADHANDLER(G_SINGLETHREAD);  // an ended slot has nothing left to run
    CHECK(routine_runs == 1);

    // Later threads are real threads; the trace shows the odd handle in upper-case hex.
    struct Case {
        void* routine;
        uint32_t parameter;
        uint32_t exit_code;
    };
    const Case cases[] = {
        {reinterpret_cast<void*>(exit_with), 0, 0},
        {reinterpret_cast<void*>(exit_with), 42, 42},
        {reinterpret_cast<void*>(exit_with), 0x80000000u, 0x80000000u},
        {reinterpret_cast<void*>(exit_with), 0x7FFFFFFFu, 0x7FFFFFFFu},
        {reinterpret_cast<void*>(exit_with), 0xFFFFFFFFu, 0xFFFFFFFFu},
        {reinterpret_cast<void*>(return_at_once), 3, 0x80000000u},
    };
    for (const Case& c : cases) {
        HANDLE handle = nullptr;
        THREADSLOT* slot = nullptr;
        std::string out = capture_stdout([&] {
            handle = CreateThread(nullptr, 0, c.routine, reinterpret_cast<void*>(uintptr_t(c.parameter)), 0, nullptr);
            if (handle) slot = ended_slot(handle, c.parameter);
        });
        REQUIRE(handle != nullptr);
        REQUIRE(slot != nullptr);
        uintptr_t value = reinterpret_cast<uintptr_t>(handle);
        CHECK((value & 1) == 1);
        char expected[64];
        snprintf(expected, sizeof expected, "CreateThread(Thread=%X)\n", static_cast<unsigned>(value));
        CHECK(out.find(expected) != std::string::npos);
        if (c.routine == reinterpret_cast<void*>(exit_with)) {
            snprintf(expected, sizeof expected, "ExitThread( dwExitCode=%i )\n", static_cast<int>(c.parameter));
            CHECK(out.find(expected) != std::string::npos);
        }
        CHECK_MESSAGE(slot->exitcode == c.exit_code, c.parameter);
    }

    // A thread the host cannot start: a null handle, a message, and the slot free again.
    auto start_host_thread = STARTHOSTTHREAD;
    STARTHOSTTHREAD = refuse_to_start;
    HANDLE refused = reinterpret_cast<HANDLE>(1);
    std::string out = capture_stdout([&] {
        refused = CreateThread(nullptr, 0, reinterpret_cast<void*>(return_at_once), nullptr, 0, nullptr);
    });
    STARTHOSTTHREAD = start_host_thread;
    CHECK(refused == nullptr);
    CHECK(out.find("WARNING: CreateThread() could not start a thread\n") != std::string::npos);
    for (const THREADSLOT& slot : G_TTHREADS) CHECK(slot.start == 0);

    RENDERTID = saved_rendertid;
}

TEST_CASE("Sleep shortens a one-second wait and does not wait for 0 or negative values") {
    struct Case {
        DWORD requested;
        DWORD waited;
    };
    const Case cases[] = {
        {1000, 50}, {999, 999}, {1001, 1001}, {0, 0}, {1, 1}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0}, {0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) CHECK_MESSAGE(SLEEPDURATION(c.requested) == c.waited, c.requested);
}

namespace {
// Starts nothing: records which slot each call handed out.
int handed_out[THREAD_SLOT_COUNT];

int record_slot(uintptr_t* identity, void* (*)(void*), void* slot) {
    handed_out[reinterpret_cast<uintptr_t>(slot)]++;
    *identity = 0x1000;
    return 0;
}

// Gives each slot a thread field and a start field; returns the slot CreateThread hands out
// next, or -1.
int claimed_from(const uint32_t (&fields)[THREAD_SLOT_COUNT][2]) {
    for (uint32_t i = 0; i < THREAD_SLOT_COUNT; i++) {
        G_TTHREADS[i].thread = fields[i][0];
        G_TTHREADS[i].start = fields[i][1];
        handed_out[i] = 0;
    }
    HANDLE h = CreateThread(nullptr, 0, reinterpret_cast<void*>(return_at_once), nullptr, 0, nullptr);
    for (int i = 0; i < int(THREAD_SLOT_COUNT); i++)
        if (handed_out[i]) return h ? i : -2;
    return h ? -2 : -1;
}
}  // namespace

// A slot belongs to whoever swapped its start field from 0: while that field is not 0 (a
// claim in progress, whatever the thread field shows yet, or a running routine) no other
// claim may take it. Never-used slots go first, then the lowest ended one.
TEST_CASE("slots are claimed by their start field, never-used ones first") {
    THREADSLOT saved[THREAD_SLOT_COUNT];
    memcpy(saved, G_TTHREADS, sizeof saved);
    auto start_host_thread = STARTHOSTTHREAD;
    STARTHOSTTHREAD = record_slot;
    constexpr uint32_t RUNNING_ID = 0x2000, ENDED_ID = 0x4000, ROUTINE = 0x3000, MARKER = 1;

    uint32_t fields[THREAD_SLOT_COUNT][2];
    auto all = [&](uint32_t thread, uint32_t start) {
        for (auto& f : fields) f[0] = thread, f[1] = start;
    };
    std::string out = capture_stdout([&] {
        all(0, 0);
        claimed_from(fields);  // in case this is the process's first thread, which is only recorded
        all(RUNNING_ID, ROUTINE);
        CHECK(claimed_from(fields) == -1);  // all running: no slot
        fields[9][0] = 0;
        fields[9][1] = MARKER;  // being claimed, thread field not marked yet
        CHECK(claimed_from(fields) == -1);
        fields[9][0] = MARKER;  // claimed, routine not stored yet
        CHECK(claimed_from(fields) == -1);
        fields[12][0] = 0, fields[12][1] = 0;  // never used
        fields[4][0] = ENDED_ID, fields[4][1] = 0;  // ended
        CHECK(claimed_from(fields) == 12);
        fields[12][0] = RUNNING_ID, fields[12][1] = ROUTINE;
        fields[2][0] = ENDED_ID, fields[2][1] = 0;
        CHECK(claimed_from(fields) == 2);  // the lowest ended slot once none is new
        all(0, 0);
        CHECK(claimed_from(fields) == 0);
    });

    STARTHOSTTHREAD = start_host_thread;
    memcpy(G_TTHREADS, saved, sizeof saved);
}
