// Guest threads and the process. The guest's first thread (its game thread) is only
// recorded: GetMessageA later runs it on the main thread, which owns the window, the OpenGL
// context and the render ring. Every later thread is a real thread of the process.
#include "win32/threads.h"

#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "Emulated/ring.h"
#include "ground/host.h"
#include "win32/crash.h"
#include "win32/entries.h"
#include "win32/guestcall.h"
#include "win32/trace.h"

THREADSLOT G_TTHREADS[THREAD_SLOT_COUNT];
uint32_t G_SINGLETHREAD;

namespace {
// Stands in a claimed slot's fields until the claimer writes the real values; odd, so never
// a thread identity.
constexpr uint32_t CLAIM_MARKER = 1;
constexpr uint32_t EXIT_CODE_RETURNED = 0x80000000u;

typedef GUESTFUNC<DWORD(uint32_t parameter)> THREADROUTINE;

// The slot the calling thread runs, or null outside THREADHANDLER. ExitThread finds its slot
// through this rather than by thread identity: the host hands the identity of an ended
// thread to a new one, while the old slot may still carry it.
__thread THREADSLOT* tl_running_slot;

bool swap_if_zero(uint32_t* field) {
    uint32_t expected = 0;
    return __atomic_compare_exchange_n(field, &expected, CLAIM_MARKER, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
}

// Claims a free slot and returns its index, or -1 when all are claimed or running. Owning a
// slot means having swapped its start field from 0; the first pass also marks the thread
// field, so that slots never used before are taken first and ended ones only after them.
int claim_slot() {
    for (uint32_t i = 0; i < THREAD_SLOT_COUNT; i++) {
        THREADSLOT& slot = G_TTHREADS[i];
        if (__atomic_load_n(&slot.thread, __ATOMIC_ACQUIRE) != 0 || !swap_if_zero(&slot.start)) continue;
        if (swap_if_zero(&slot.thread)) return int(i);
        __atomic_store_n(&slot.start, 0, __ATOMIC_RELEASE);  // used before after all: the second pass's
    }
    for (uint32_t i = 0; i < THREAD_SLOT_COUNT; i++)
        if (swap_if_zero(&G_TTHREADS[i].start)) return int(i);
    return -1;
}

// A guest thread reports a crash, a stack overflow too, from a signal stack of its own.
void* run_slot(void* slot) {
    void* crash_stack = ENTERCRASHSTACK();
    THREADHANDLER(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot)));
#if VANTOR_WOW64
    guestcpu::THREAD_END();
#endif
    LEAVECRASHSTACK(crash_stack);
    return nullptr;
}

int start_detached_thread(uintptr_t* identity, void* (*routine)(void*), void* argument) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attr, routine, argument);
    pthread_attr_destroy(&attr);
    if (error == 0) *identity = static_cast<uintptr_t>(thread);
    return error;
}
}  // namespace

int (*STARTHOSTTHREAD)(uintptr_t*, void* (*)(void*), void*) = start_detached_thread;

#if VANTOR_WOW64
// Host thread identities are 64-bit addresses: each gets a 32-bit value of its own, aligned
// and non-zero, the first time the guest sees it.
uint32_t GUEST_THREAD_ID(uintptr_t identity) {
    if (identity == 0) return 0;  // no thread (RENDERTID before the window opens)
    static std::mutex lock;
    static std::unordered_map<uintptr_t, uint32_t>& values = *new std::unordered_map<uintptr_t, uint32_t>;
    std::lock_guard<std::mutex> hold(lock);
    auto known = values.find(identity);
    if (known != values.end()) return known->second;
    uint32_t value = 0x1000u + 0x10u * static_cast<uint32_t>(values.size());
    values.emplace(identity, value);
    return value;
}
#else
uint32_t GUEST_THREAD_ID(uintptr_t identity) {
    return static_cast<uint32_t>(identity);
}
#endif

void THREADHANDLER(uint32_t index) {
    // A slot without a routine (no game thread was ever created) has nothing to run.
    if (index >= THREAD_SLOT_COUNT) return;
    THREADSLOT& slot = G_TTHREADS[index];
    if (slot.start == 0 || slot.start == CLAIM_MARKER) return;
    __atomic_store_n(&slot.thread, GUEST_THREAD_ID(THREADID()), __ATOMIC_RELEASE);
    THREADSLOT* outer = tl_running_slot;
    if (setjmp(slot.exitpoint) == 0) {
        tl_running_slot = &slot;
        THREADROUTINE{reinterpret_cast<const void*>(static_cast<uintptr_t>(slot.start))}(slot.parameter);
        slot.exitcode = EXIT_CODE_RETURNED;
    }
    tl_running_slot = outer;
    // ExitThread has stored its code before jumping here. The slot is freed only now, once
    // nothing of this thread uses it any more.
    __atomic_store_n(&slot.start, 0, __ATOMIC_RELEASE);
}

DWORD SLEEPDURATION(DWORD requested) {
    if (requested == 1000) return 50;
    return static_cast<int32_t>(requested) > 0 ? requested : 0;
}

extern "C" {

GUESTCALL HANDLE CreateThread(void*, DWORD dwStackSize, void* lpStartAddress, void* lpParameter,
                              DWORD dwCreationFlags, DWORD*) {
    static std::atomic<uint32_t> iOrder{0};
    TRACE_CALL("%s(Stack=%u , Address=%p , Parm=%p ,  Flags=%i)", "CreateThread", dwStackSize, lpStartAddress,
               lpParameter, static_cast<int>(dwCreationFlags));
    if (dwStackSize != 0) PRINT_LINE("WARNING: CreateThread() Stack size not implemented!");
    if (!lpStartAddress) FATAL_STOP("CreateThread: lpStartAddress is NULL");
    int index = claim_slot();
    if (index < 0) return nullptr;

    THREADSLOT& slot = G_TTHREADS[index];
    slot.parameter = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lpParameter));
    __atomic_store_n(&slot.start, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lpStartAddress)),
                     __ATOMIC_RELEASE);
    if (iOrder++ == 0) {
        // The game thread: GetMessageA runs it on the main thread.
        G_SINGLETHREAD = static_cast<uint32_t>(index);
        return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(GUEST_THREAD_ID(RENDERTID) | 1));
    }
    uintptr_t identity;
    if (STARTHOSTTHREAD(&identity, run_slot, reinterpret_cast<void*>(static_cast<uintptr_t>(index))) != 0) {
        __atomic_store_n(&slot.start, 0, __ATOMIC_RELEASE);
        PRINT_LINE("WARNING: CreateThread() could not start a thread");
        return nullptr;
    }
    uint32_t value = GUEST_THREAD_ID(identity) + 1;
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
    TRACE_CALL("%s(Thread=%X)", "CreateThread", static_cast<unsigned>(value));
    return handle;
}

GUESTCALL void ExitThread(DWORD dwExitCode) {
    TRACE_CALL("%s( dwExitCode=%i )", "ExitThread", static_cast<int>(dwExitCode));
    THREADSLOT* slot = tl_running_slot;
    if (!slot) FATAL_STOP("Failed to exit thread...");
    // Abandons the guest's frames down to THREADHANDLER without running anything in them.
    slot->exitcode = dwExitCode;
    longjmp(slot->exitpoint, 1);
}

GUESTCALL HANDLE GetCurrentThread() {
    return reinterpret_cast<HANDLE>(0xFFFFFFFEu);
}

GUESTCALL DWORD GetCurrentThreadId() {
    return GUEST_THREAD_ID(THREADID());
}

GUESTCALL HANDLE GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(0xFFFFFFFFu);
}

GUESTCALL BOOL SetThreadPriority(HANDLE, int) {
    return WIN_TRUE;
}

GUESTCALL BOOL SetPriorityClass(HANDLE, DWORD) {
    return WIN_TRUE;
}

GUESTCALL void Sleep(DWORD dwMilliseconds) {
    SLEEPMS(SLEEPDURATION(dwMilliseconds));
}

GUESTCALL DWORD WaitForMultipleObjects(DWORD, const GUESTPTR<void>*, BOOL, DWORD) {
    SLEEPMS(100);
    return 0;  // WAIT_OBJECT_0
}

// exit() writes out every stream, so files the guest never closed are complete on disk.
GUESTCALL void ExitProcess(UINT uExitCode) {
    exit(static_cast<int>(uExitCode));
}
}
