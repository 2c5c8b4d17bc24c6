/* Crashes no check catches: each case first writes "written" to Crash.txt (left open), then
 * makes the platform fault with a pointer it cannot check (the last case faults in its own
 * code). The program must print one line naming the entry point that was running, write the
 * file out and die of the signal. */
#define COBJMACROS
#include <windows.h>
#include <dsound.h>

#include "guest.h"
#include "guestcase.h"

#define NOWHERE ((void*)0x10)

typedef HRESULT(WINAPI* GETCAPS)(void* This, DSBCAPS* caps);

/* A method entered with an object pointer that is no object: the method reads its fields. */
static void method_on_foreign_object(void) {
    LPDIRECTSOUND ds = NULL;
    LPDIRECTSOUNDBUFFER buffer = NULL;
    DSBUFFERDESC desc = {sizeof desc, DSBCAPS_PRIMARYBUFFER, 0, 0, NULL};
    DirectSoundCreate(NULL, &ds, NULL);
    IDirectSound_CreateSoundBuffer(ds, &desc, &buffer, NULL);
    DSBCAPS caps = {sizeof caps, 0, 0, 0, 0};
    GETCAPS get_caps = (GETCAPS)buffer->lpVtbl->GetCaps;
    get_caps(NOWHERE, &caps);
}

/* A string the trace line prints: the fault is in the C library, below the entry. */
static void traced_foreign_string(void) {
    HKEY key;
    RegOpenKeyA(HKEY_CURRENT_USER, NOWHERE, &key);
}

/* A game thread routine that is no code: the platform calls it from GetMessageA. */
static void game_thread_nowhere(void) {
    MSG message;
    CreateThread(NULL, 0, (LPTHREAD_START_ROUTINE)NOWHERE, NULL, 0, NULL);
    GetMessageA(&message, NULL, 0, 0);
}

/* Recursion until the stack runs out inside an entry: each level fills 512 bytes of stack
 * and calls an entry whose trace formatting reaches further down than that. */
static int __attribute__((noinline)) descend(int depth) {
    volatile char frame[512];
    for (int i = 0; i < (int)sizeof frame; i += 64) frame[i] = (char)depth;
    HKEY key;
    RegOpenKeyA(HKEY_CURRENT_USER, "k", &key);
    if (depth > 100000000) return frame[0];  /* never: the stack is gone long before */
    return descend(depth + 1) + frame[0];
}
static void stack_overflow(void) { descend(0); }

/* Not the platform's fault at all: the line says so. */
static int* volatile nowhere = NOWHERE;
static void game_code(void) { *nowhere = 1; }

#define CASE(name) {#name, name}
static const struct guest_case cases[] = {
    CASE(method_on_foreign_object), CASE(traced_foreign_string), CASE(game_thread_nowhere), CASE(stack_overflow),
    CASE(game_code),
};

int _start(void) {
    DWORD written = 0;
    HANDLE f = CreateFileA("crash.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    WriteFile(f, "written", 7, &written, NULL);
    run_named_case(cases, sizeof cases / sizeof cases[0]);
    return 0;
}
