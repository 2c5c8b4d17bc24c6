/* Guest threads: the first one only recorded, later ones real threads with odd handles,
 * ExitThread leaving a thread from deep inside it, the 16 slots and their reuse, and many
 * threads creating threads at once without a slot ever going to two of them. */
#include <windows.h>

#include "guest.h"

#define WIN_TRUE 0xFFFFFFFFu
#define SPAWNERS 4
#define CHILDREN_EACH 40
#define CHILDREN (SPAWNERS * CHILDREN_EACH)

static volatile LONG game_thread_ran;
static volatile DWORD thread_id;
static volatile LONG reached_before_exit, reached_after_exit;
static volatile LONG runs[CHILDREN];
static volatile LONG children_ended, spawners_ended, blockers_ended;
static volatile LONG release_blockers;

/* Polls until *counter reaches target (at most about a minute). */
static int wait_for(volatile LONG* counter, LONG target) {
    for (int i = 0; i < 6000 && *counter < target; i++) Sleep(10);
    return *counter >= target;
}

static DWORD WINAPI game_thread(void* unused) {
    (void)unused;
    game_thread_ran = 1;
    return 0;
}

static DWORD WINAPI record_id(void* done) {
    thread_id = GetCurrentThreadId();
    __sync_fetch_and_add((LONG*)done, 1);
    return 0;
}

static void leave_from_deep_inside(DWORD code) {
    reached_before_exit = 1;
    ExitThread(code);
    reached_after_exit = 1;
}

static DWORD WINAPI exits_early(void* unused) {
    (void)unused;
    leave_from_deep_inside(0);
    reached_after_exit = 2;
    return 9;
}

static DWORD WINAPI child(void* parameter) {
    DWORD index = (DWORD)parameter;
    __sync_fetch_and_add(&runs[index], 1);
    __sync_fetch_and_add(&children_ended, 1);
    if (index & 1) ExitThread(index);
    return index;
}

/* Creates its share of children, retrying while all slots are taken. */
static DWORD WINAPI spawner(void* parameter) {
    DWORD first = (DWORD)parameter * CHILDREN_EACH;
    for (DWORD i = first; i < first + CHILDREN_EACH; i++) {
        while (!CreateThread(NULL, 0, child, (void*)i, 0, NULL)) Sleep(1);
    }
    __sync_fetch_and_add(&spawners_ended, 1);
    return 0;
}

static DWORD WINAPI blocker(void* unused) {
    (void)unused;
    while (!release_blockers) Sleep(5);
    __sync_fetch_and_add(&blockers_ended, 1);
    return 0;
}

static void first_thread_is_recorded(void) {
    HANDLE h = CreateThread(NULL, 0, game_thread, (void*)0x1234, 0, NULL);
    ok(h == (HANDLE)1, "first thread before any window: handle %p", h);
}

static void later_threads_are_real(void) {
    static volatile LONG done;
    HANDLE h = CreateThread(NULL, 65536, record_id, (void*)&done, 0, NULL);
    ok(((DWORD)h & 1) == 1, "thread handle %p is even", h);
    ok(wait_for(&done, 1), "the thread did not run");
    ok((DWORD)h == thread_id + 1, "handle %p, thread id %#x", h, thread_id);
    ok(thread_id != GetCurrentThreadId(), "the thread ran on the main thread");
    ok(thread_id != 0 && (thread_id & 1) == 0, "thread id %#x", thread_id);
    ok(CloseHandle(h) == WIN_TRUE, "CloseHandle of a thread handle");
}

static void exit_thread_leaves_at_once(void) {
    CreateThread(NULL, 0, exits_early, NULL, 0, NULL);
    ok(wait_for(&reached_before_exit, 1), "the thread did not run");
    Sleep(200);
    ok(reached_after_exit == 0, "ExitThread returned (%d)", reached_after_exit);
}

static void pseudo_handles_and_priorities(void) {
    ok(GetCurrentThread() == (HANDLE)0xFFFFFFFE, "GetCurrentThread %p", GetCurrentThread());
    ok(GetCurrentProcess() == (HANDLE)0xFFFFFFFF, "GetCurrentProcess %p", GetCurrentProcess());
    ok(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST) == WIN_TRUE, "SetThreadPriority");
    ok(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS) == WIN_TRUE, "SetPriorityClass");
}

static void concurrent_creation(void) {
    for (DWORD s = 0; s < SPAWNERS; s++) {
        HANDLE h = CreateThread(NULL, 0, spawner, (void*)s, 0, NULL);
        ok(h != NULL, "spawner %u not created", s);
    }
    ok(wait_for(&spawners_ended, SPAWNERS), "spawners ended: %d", spawners_ended);
    ok(wait_for(&children_ended, CHILDREN), "children ended: %d", children_ended);
    for (int i = 0; i < CHILDREN; i++) ok(runs[i] == 1, "child %d ran %d times", i, runs[i]);
}

/* The game thread keeps its slot; 15 more threads take the rest and a 17th gets none. */
static void sixteen_slots(void) {
    int created = 0;
    for (int tries = 0; created < 15 && tries < 3000; tries++) {
        if (CreateThread(NULL, 0, blocker, NULL, 0, NULL))
            created++;
        else
            Sleep(10);  /* threads that just ended may not have left their slots yet */
    }
    ok(created == 15, "%d threads next to the game thread", created);
    ok(CreateThread(NULL, 0, blocker, NULL, 0, NULL) == NULL, "a 17th thread was created");
    release_blockers = 1;
    ok(wait_for(&blockers_ended, 15), "blockers ended: %d", blockers_ended);
    /* Ended threads leave their slots for new ones. */
    static volatile LONG done;
    HANDLE h = NULL;
    for (int tries = 0; !h && tries < 3000; tries++) {
        h = CreateThread(NULL, 0, record_id, (void*)&done, 0, NULL);
        if (!h) Sleep(10);
    }
    ok(h != NULL && wait_for(&done, 1), "no slot was reused");
}

int _start(void) {
    first_thread_is_recorded();
    later_threads_are_real();
    exit_thread_leaves_at_once();
    pseudo_handles_and_priorities();
    concurrent_creation();
    sixteen_slots();
    ok(game_thread_ran == 0, "the recorded game thread ran");
    guest_finish();
}
