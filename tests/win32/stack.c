/* Calls entry points through their import thunks from stack frames shifted by 0, 4, 8 and 12
 * bytes (this guest only keeps 4-byte stack alignment, like the game), and checks each
 * result, that the callee removed exactly its arguments, and that the registers a Windows
 * callee must preserve came back unchanged. */
#include <windows.h>
#include <dplay.h>

#include "guest.h"

/* Pushes nargs arguments (args[0] pushed last, so it is the first), calls fn from a frame
 * lowered by shift bytes and returns its result; *imbalance receives how far the stack
 * pointer ended from where it was before the arguments were pushed, *kept whether EBX, ESI,
 * EDI and EBP survived the call. */
static DWORD call_shifted(void* fn, int nargs, const DWORD* args, DWORD shift, int* imbalance, int* kept) {
    DWORD result, delta, preserved;
    __asm__ volatile(
        "push %%ebp\n\t"
        "mov %%esp, %%ebp\n\t"
        "sub %%edx, %%esp\n\t"
        "mov %%esp, %%ebx\n\t"             /* where the callee must leave the stack pointer */
        "mov %%esi, %%ecx\n\t"
        "1: test %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "push -4(%%edi,%%ecx,4)\n\t"
        "dec %%ecx\n\t"
        "jmp 1b\n\t"
        "2: mov $0x5E51, %%esi\n\t"
        "mov $0x5ED1, %%edi\n\t"
        "call *%%eax\n\t"
        "mov %%esp, %%edx\n\t"
        "sub %%ebx, %%edx\n\t"
        "xor %%ecx, %%ecx\n\t"
        "cmp $0x5E51, %%esi\n\t"
        "jne 3f\n\t"
        "cmp $0x5ED1, %%edi\n\t"
        "jne 3f\n\t"
        "inc %%ecx\n\t"
        "3: mov %%ebp, %%esp\n\t"
        "pop %%ebp\n\t"
        : "=a"(result), "=d"(delta), "=c"(preserved), "+S"(nargs), "+D"(args)
        : "a"(fn), "d"(shift)
        : "ebx", "memory", "cc");
    *imbalance = (int)delta;
    *kept = preserved != 0;
    return result;
}

struct call_case {
    const char* name;
    void* fn;
    int nargs;
    DWORD args[6];
    DWORD expected;
};

static char user[16];
static DWORD user_size = sizeof user;
static void* play = (void*)1;

int _start(void) {
    const struct call_case cases[] = {
        {"GetKeyboardType(2)", (void*)GetKeyboardType, 1, {2}, 4},
        {"GetKeyboardType(7)", (void*)GetKeyboardType, 1, {7}, 0},
        {"GetSystemMetrics(1)", (void*)GetSystemMetrics, 1, {1}, 600},
        {"SetErrorMode", (void*)SetErrorMode, 1, {1}, 0},
        {"GetDriveTypeA", (void*)GetDriveTypeA, 1, {(DWORD) "D:\\"}, DRIVE_CDROM},
        {"mciSendCommandA", (void*)mciSendCommandA, 4, {1, 2, 3, 4}, 0},
        {"GetDiskFreeSpaceA", (void*)GetDiskFreeSpaceA, 5, {0, 0, 0, 0, 0}, FALSE},
        {"RegSetValueExA", (void*)RegSetValueExA, 6, {0x80000001, (DWORD) "Best", 0, REG_SZ, 0, 4}, 5},
        {"DirectPlayCreate", (void*)DirectPlayCreate, 3, {0, (DWORD)&play, 0}, 1},
        {"GetUserNameA", (void*)GetUserNameA, 2, {(DWORD)user, (DWORD)&user_size}, 0xFFFFFFFF},
    };
    for (unsigned shift = 0; shift <= 12; shift += 4) {
        for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
            const struct call_case* c = &cases[i];
            int imbalance, kept;
            DWORD r = call_shifted(c->fn, c->nargs, c->args, shift, &imbalance, &kept);
            ok(r == c->expected, "%s shift %u: result %#x, expected %#x", c->name, shift, r, c->expected);
            ok(imbalance == 0, "%s shift %u: stack off by %d bytes", c->name, shift, imbalance);
            ok(kept, "%s shift %u: a callee-saved register changed", c->name, shift);
        }
    }
    ok(play == NULL, "DirectPlayCreate left %p", play);
    ok(strcmp(user, "Quenby") == 0, "user name '%s'", user);
    guest_finish();
}
