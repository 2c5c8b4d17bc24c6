/* A game controller for the tests, preloaded into a platform program (LD_PRELOAD): SDL's
 * virtual joystick, driven by commands a test appends to pad.in in the directory that
 * VIRTUAL_PAD_DIR names, one a line. Each command is answered in pad.out with its line
 * number: "N ok", "N ok GUID" for plug, or "N failed: why". The answer comes once the program
 * has taken in what the command changed: once two of its drains of SDL's event queue
 * (SDL_PollEvent answering 0, through this library) have ended since the change.
 *
 *   plug [joystick]      attaches a game controller (all of SDL's buttons and axes, which SDL
 *                        maps by itself), or a joystick of 4 buttons and 2 axes SDL has no
 *                        mapping for; the answer gives its GUID
 *   unplug               detaches it
 *   button NAME 0|1      lets go of or presses a button, named as SDL names the controller's
 *                        (a, start, dpup) or by its joystick number
 *   axis NAME VALUE      moves an axis (leftx, lefttrigger, or a number) to the joystick's raw
 *                        VALUE: sticks rest at 0, triggers at -32768 (released) and reach 32767
 *
 * The commands are followed once the program has started SDL's game-controller layer; its
 * start is this library's SDL_InitSubSystem. With VIRTUAL_PAD_PLUGGED=1 the controller is
 * plugged in as the layer starts, as a pad plugged in before the program started; with
 * VIRTUAL_PAD_REFUSE=1 the start fails. Every start asked for is counted in init-calls. */
#define _GNU_SOURCE
#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_dir[512];
static int g_device = -1;  /* the virtual joystick's device index, -1 when unplugged */
static SDL_Joystick* g_joystick;
static int g_drains;  /* how many times the program found SDL's event queue empty */

static void path_of(char* out, size_t size, const char* name) {
    snprintf(out, size, "%s/%s", g_dir, name);
}

static void append_line(const char* name, const char* line) {
    char path[600];
    path_of(path, sizeof path, name);
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", line);
    fclose(f);
}

static const char* plug(int as_controller, char* guid, size_t size) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = as_controller ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = as_controller ? SDL_CONTROLLER_AXIS_MAX : 2;
    desc.nbuttons = as_controller ? SDL_CONTROLLER_BUTTON_MAX : 4;
    desc.name = as_controller ? "Virtual Test Pad" : "Virtual Test Joystick";
    if (g_device >= 0) return "already plugged";
    g_device = SDL_JoystickAttachVirtualEx(&desc);
    if (g_device < 0) return SDL_GetError();
    g_joystick = SDL_JoystickOpen(g_device);
    if (!g_joystick) return SDL_GetError();
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(g_joystick), guid, (int)size);
    return NULL;
}

static const char* unplug(void) {
    if (g_device < 0) return "not plugged";
    SDL_JoystickClose(g_joystick);
    g_joystick = NULL;
    int detached = SDL_JoystickDetachVirtual(g_device);
    g_device = -1;
    return detached == 0 ? NULL : SDL_GetError();
}

static int number_of(const char* name, int named) {
    return named != -1 ? named : (name[0] >= '0' && name[0] <= '9') ? atoi(name) : -1;
}

static const char* set_button(const char* name, int state) {
    int button = number_of(name, SDL_GameControllerGetButtonFromString(name));
    if (!g_joystick) return "not plugged";
    if (button < 0) return "unknown button";
    return SDL_JoystickSetVirtualButton(g_joystick, button, (Uint8)state) == 0 ? NULL : SDL_GetError();
}

static const char* set_axis(const char* name, int value) {
    int axis = number_of(name, SDL_GameControllerGetAxisFromString(name));
    if (!g_joystick) return "not plugged";
    if (axis < 0) return "unknown axis";
    return SDL_JoystickSetVirtualAxis(g_joystick, axis, (Sint16)value) == 0 ? NULL : SDL_GetError();
}

static const char* follow(const char* line, char* guid, size_t size) {
    char verb[16] = "", name[32] = "";
    int value = 0;
    int fields = sscanf(line, "%15s %31s %d", verb, name, &value);
    if (strcmp(verb, "plug") == 0) return plug(strcmp(name, "joystick") != 0, guid, size);
    if (strcmp(verb, "unplug") == 0) return unplug();
    if (fields == 3 && strcmp(verb, "button") == 0) return set_button(name, value);
    if (fields == 3 && strcmp(verb, "axis") == 0) return set_axis(name, value);
    return "unknown command";
}

int SDL_PollEvent(SDL_Event* event) {
    static int (*real)(SDL_Event*);
    if (!real) real = (int (*)(SDL_Event*))dlsym(RTLD_NEXT, "SDL_PollEvent");
    int pending = real(event);
    if (!pending) __atomic_add_fetch(&g_drains, 1, __ATOMIC_SEQ_CST);
    return pending;
}

/* Waits until the program has drained SDL's queue twice since now (the first drain may have
 * started before the change), at most 10 s: a program that stops polling gets its answers. */
static void wait_for_two_drains(void) {
    int start = __atomic_load_n(&g_drains, __ATOMIC_SEQ_CST);
    for (int waited = 0; waited < 10000 && __atomic_load_n(&g_drains, __ATOMIC_SEQ_CST) - start < 2; waited++)
        usleep(1000);
}

/* Follows the commands as they are appended: complete lines only. */
static void* follow_commands(void* unused) {
    (void)unused;
    char path[600], line[128];
    long done = 0;
    int number = 0;
    path_of(path, sizeof path, "pad.in");
    for (;;) {
        FILE* f = fopen(path, "r");
        if (f && fseek(f, done, SEEK_SET) == 0) {
            while (fgets(line, sizeof line, f) && strchr(line, '\n')) {
                char guid[64] = "", answer[256];
                const char* failure = follow(line, guid, sizeof guid);
                wait_for_two_drains();
                done = ftell(f);
                if (failure) snprintf(answer, sizeof answer, "%d failed: %s", ++number, failure);
                else snprintf(answer, sizeof answer, "%d ok%s%s", ++number, guid[0] ? " " : "", guid);
                append_line("pad.out", answer);
            }
        }
        if (f) fclose(f);
        usleep(10000);
    }
    return NULL;
}

static int flag(const char* name) {
    const char* value = getenv(name);
    return value && strcmp(value, "1") == 0;
}

int SDL_InitSubSystem(Uint32 flags) {
    static int calls;
    char count[32];
    snprintf(count, sizeof count, "%d", ++calls);
    append_line("init-calls", count);
    if (flag("VIRTUAL_PAD_REFUSE")) return SDL_SetError("refused by the test");
    int (*real)(Uint32) = (int (*)(Uint32))dlsym(RTLD_NEXT, "SDL_InitSubSystem");
    int result = real(flags);
    if (result != 0 || !(flags & SDL_INIT_GAMECONTROLLER)) return result;
    char guid[64];
    if (flag("VIRTUAL_PAD_PLUGGED")) plug(1, guid, sizeof guid);
    pthread_t thread;
    pthread_create(&thread, NULL, follow_commands, NULL);
    pthread_detach(thread);
    return result;
}

__attribute__((constructor)) static void find_directory(void) {
    const char* dir = getenv("VIRTUAL_PAD_DIR");
    snprintf(g_dir, sizeof g_dir, "%s", dir ? dir : ".");
}
