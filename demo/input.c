/* The keyboard: the DirectInput system keyboard, read once per frame, plus the virtual key
 * presses of the autoplay script. */
#include "demo.h"

/* The standard keyboard data format: one byte per key code. */
static DIOBJECTDATAFORMAT g_key_objects[256];
static DIDATAFORMAT g_keyboard_format;

static IDirectInputA* g_input;
static IDirectInputDeviceA* g_keyboard;

static BYTE g_now[256], g_before[256];
static int g_real_frames[256];

/* Builds the keyboard format by hand: object i is key i, reported at byte offset i, and every key
   is optional, so a keyboard lacking some keys still accepts the format. */
static void build_keyboard_format(void) {
    for (int i = 0; i < 256; i++) {
        g_key_objects[i].pguid = &GUID_Key;
        g_key_objects[i].dwOfs = (DWORD)i;
        g_key_objects[i].dwType = DIDFT_BUTTON | DIDFT_OPTIONAL | DIDFT_MAKEINSTANCE(i);
        g_key_objects[i].dwFlags = 0;
    }
    g_keyboard_format.dwSize = sizeof(DIDATAFORMAT);
    g_keyboard_format.dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    g_keyboard_format.dwFlags = DIDF_RELAXIS;
    g_keyboard_format.dwDataSize = 256;
    g_keyboard_format.dwNumObjs = 256;
    g_keyboard_format.rgodf = g_key_objects;
}

int input_open(void) {
    if (DirectInputCreateA(g_instance, DIRECTINPUT_VERSION, &g_input, NULL) != DI_OK) return 0;
    if (IDirectInput_CreateDevice(g_input, &GUID_SysKeyboard, &g_keyboard, NULL) != DI_OK) {
        g_keyboard = NULL;
        return 0;
    }
    build_keyboard_format();
    /* On a later failure g_input and g_keyboard stay set; input_close releases them. */
    if (IDirectInputDevice_SetDataFormat(g_keyboard, &g_keyboard_format) != DI_OK) return 0;
    /* A refused cooperative level only costs the device its focus handling. */
    IDirectInputDevice_SetCooperativeLevel(g_keyboard, g_window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    /* With a foreground level the device loses acquisition while the window is in the background,
       which input_poll recovers from. */
    return IDirectInputDevice_Acquire(g_keyboard) == DI_OK;
}

void input_poll(int frame) {
    /* g_before takes the previous state including scripted keys, so key_pressed sees the first
       frame of a scripted press as a fresh press. */
    memcpy(g_before, g_now, sizeof g_now);
    memset(g_now, 0, sizeof g_now);
    /* A failed read re-acquires the device and counts every key as up for this poll. */
    if (g_keyboard && IDirectInputDevice_GetDeviceState(g_keyboard, sizeof g_now, g_now) != DI_OK) {
        IDirectInputDevice_Acquire(g_keyboard);
        memset(g_now, 0, sizeof g_now);
    }
    for (int i = 0; i < 256; i++) {
        /* Counted before the script's keys are merged in, so only presses DirectInput reported add
           up. */
        if (g_now[i] & 0x80) g_real_frames[i]++;
    }
    for (int i = 0; i < g_autoplay.key_count; i++) {
        int first = g_autoplay.keys[i].first;
        /* A script entry holds its key down for frames first to first + count - 1; it can add
           presses but never release a real one. */
        if (frame >= first && frame < first + g_autoplay.keys[i].count) g_now[g_autoplay.keys[i].dik] = 0x80;
    }
}

/* The mask keeps any code inside the 256-entry tables. */
int key_down(int dik) { return (g_now[dik & 0xFF] & 0x80) != 0; }

int key_pressed(int dik) { return key_down(dik) && !(g_before[dik & 0xFF] & 0x80); }

int key_real_frames(int dik) { return g_real_frames[dik & 0xFF]; }

void input_close(void) {
    if (g_keyboard) {
        IDirectInputDevice_Unacquire(g_keyboard);
        IDirectInputDevice_Release(g_keyboard);
        g_keyboard = NULL;
    }
    if (g_input) {
        IDirectInput_Release(g_input);
        g_input = NULL;
    }
}
