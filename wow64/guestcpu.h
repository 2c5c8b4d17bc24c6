// How the 64-bit programs run the guest's 32-bit code, behind one small interface:
//  - the native switch: the guest's code runs in the machine's 32-bit code segment and far
//    calls into 64-bit code through thunks (where the kernel offers that segment);
//  - the emulated CPU: an in-process emulator (the Unicorn engine) runs the guest's code and
//    hands each thunk call to the platform (where it does not).
// Everything else (the platform, X11, OpenGL, sound) runs as native 64-bit code either way.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace guestcpu {

enum class KIND { NATIVE, EMULATED };

// What the platform answers when guest code calls a thunk: the thunk's number and the guest's
// argument words (args[0] is the first stdcall argument). The result goes to edx:eax.
using THUNKHANDLER = uint64_t (*)(uint32_t index, const uint32_t* args);

// Picks the way to run guest code: VANTOR_GUEST_CPU=native or =emulated forces one; otherwise
// the native switch when this machine offers a 32-bit code segment, else the emulator.
// False with the reason in why when the chosen way cannot run here.
bool CHOOSE(char* why, size_t size);
KIND CHOSEN();
// "native 32-bit switch" or "emulated guest CPU".
const char* CHOSEN_NAME();
// Whether this machine offers a usable 32-bit code segment to this process, and if not why.
bool NATIVE_AVAILABLE(char* why, size_t size);

void SET_THUNK_HANDLER(THUNKHANDLER handler);

// A thunk is THUNK_SIZE bytes of 32-bit code in the arena (executable pages) that a guest
// calls like a stdcall function taking argbytes bytes of arguments; it runs the handler with
// index, then returns to the guest with the handler's edx:eax, removing the arguments.
constexpr size_t THUNK_SIZE = 16;
void WRITE_THUNK(void* at, uint32_t index, uint32_t argbytes);

// Calls the guest's stdcall function at fn with count argument words on this thread's guest
// stack, and returns its eax. Reentrant: a thunk handler may call the guest again.
// The first call on a thread gives the thread its guest stack and CPU.
uint32_t CALL_GUEST(uint32_t fn, const uint32_t* args, size_t count);

// Releases this thread's guest stack and CPU (before a thread ends). Also when the thread left
// its guest calls by a longjmp (ExitThread): the calls in progress are forgotten. Never from a
// thunk handler whose guest call is still to return.
void THREAD_END();

// Where the guest was when the thread's guest code last stopped on a fault or a signal: the
// crash line reports it. False when the thread is not running guest code.
struct GUESTSTATE {
    uint32_t eip;
    uint32_t esp;
};
bool GUEST_STATE(GUESTSTATE* out);

// What runs when the emulated guest CPU stops on a fault of the guest's own code (a bad
// address, an invalid instruction, a division by zero): the signal the same fault raises in
// native code, and where the guest was. It reports and ends the program; it does not return.
// (With the native switch such a fault is an ordinary signal in the guest's code.)
using FAULTHANDLER = void (*)(int signal, const GUESTSTATE& where);
void SET_FAULT_HANDLER(FAULTHANDLER handler);

}  // namespace guestcpu
