/* DirectInput through its published interfaces, without a window: every refusal, the
 * device's states, and a stub that waits for the operator. */
#define COBJMACROS
#define INITGUID
/* The guest's structs are checked first: 24 and 16 bytes are the sizes of DIDATAFORMAT and
   DIOBJECTDATAFORMAT when pointers are 4 bytes wide. */
#define DIRECTINPUT_VERSION 0x0500
#include <windows.h>
#include <dinput.h>

#include "guest.h"

/* Counts how many times EnumDevices calls back; it must stay 0 because the platform lists no
   devices. */
static int enumerated;
static BOOL WINAPI count_device(LPCDIDEVICEINSTANCEA instance, LPVOID context) {
    (void)instance, (void)context;
    enumerated++;
    return DIENUM_CONTINUE;
}

int _start(void) {
    ok(sizeof(DIDATAFORMAT) == 24 && sizeof(DIOBJECTDATAFORMAT) == 16, "format sizes");
    LPDIRECTINPUTA di = NULL, again = NULL;
    ok(DirectInputCreateA(NULL, DIRECTINPUT_VERSION, &di, NULL) == DI_OK && di, "DirectInputCreateA");
    /* A second create with another version and no out-reference check must still hand back the
       very same pointer as the first. */
    ok(DirectInputCreateA(NULL, 0x300, &again, NULL) == DI_OK && again == di, "one DirectInput object");
    ok(IDirectInput_EnumDevices(di, 0, count_device, NULL, DIEDFL_ALLDEVICES) == DI_OK && enumerated == 0,
       "EnumDevices lists nothing");

    /* The out pointer is seeded with a sentinel so the next call can show that a null GUID leaves
       it as it was. */
    LPDIRECTINPUTDEVICEA device = (LPDIRECTINPUTDEVICEA)0x1111;
    ok(IDirectInput_CreateDevice(di, NULL, &device, NULL) == DIERR_INVALIDPARAM, "null GUID");   /* line 513 */
    ok(device == (LPDIRECTINPUTDEVICEA)0x1111, "out pointer left alone");
    /* The mouse is refused, and unlike the null-GUID case the out pointer is cleared to NULL. */
    ok(IDirectInput_CreateDevice(di, &GUID_SysMouse, &device, NULL) == DIERR_NOINTERFACE, "mouse"); /* 521 */
    ok(device == NULL, "null device for the mouse");
    /* A stack copy of the GUID shows that the keyboard is matched by its value, not by the address
       of the library constant. */
    GUID keyboard_copy = GUID_SysKeyboard;
    ok(IDirectInput_CreateDevice(di, &keyboard_copy, &device, NULL) == DI_OK && device, "keyboard by value");

    /* Acquire is refused until a data format has been set. */
    ok(IDirectInputDevice_Acquire(device) == DIERR_INVALIDPARAM, "Acquire without a format"); /* 352 */
    /* The format asks for 256 data bytes, one per key, with no object entries. */
    DIDATAFORMAT format = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, 256, 0, NULL};
    DIDATAFORMAT short_format = format;
    short_format.dwSize = 20;
    ok(IDirectInputDevice_SetDataFormat(device, &short_format) == DIERR_INVALIDPARAM, "dwSize 20"); /* 381 */
    ok(IDirectInputDevice_SetDataFormat(device, &format) == DI_OK, "keyboard format");
    /* Any window other than the one the platform created is refused. */
    ok(IDirectInputDevice_SetCooperativeLevel(device, (HWND)0x1234, DISCL_NONEXCLUSIVE) == DIERR_INVALIDPARAM,
       "a window not ours"); /* 408 */
    /* Acquire can be repeated, and it succeeds again after Unacquire. */
    ok(IDirectInputDevice_Acquire(device) == DI_OK && IDirectInputDevice_Acquire(device) == DI_OK, "Acquire");
    ok(IDirectInputDevice_Unacquire(device) == DI_OK && IDirectInputDevice_Acquire(device) == DI_OK, "again");
    /* The format cannot be changed while the device is acquired. */
    ok(IDirectInputDevice_SetDataFormat(device, &format) == DIERR_INVALIDPARAM, "format while acquired"); /* 382 */

    BYTE keys[256];
    /* The 0x55 filler makes any byte the call fails to write count as a key held. */
    memset(keys, 0x55, sizeof keys);
    ok(IDirectInputDevice_GetDeviceState(device, sizeof keys, keys) == DI_OK, "GetDeviceState");
    int down = 0;
    for (int i = 0; i < 256; i++) down += keys[i] != 0;
    ok(down == 0, "%d keys down", down);

    void* untouched = (void*)0x77;
    /* QueryInterface is a stub: it waits for the operator, returns DI_OK and leaves the sentinel
       in the out pointer. */
    ok(IDirectInput_QueryInterface(di, &IID_IDirectInputA, &untouched) == DI_OK && untouched == (void*)0x77,
       "QueryInterface waits for the operator and reports success");
    ok(IDirectInputDevice_Release(device) == DI_OK && IDirectInput_Release(di) == DI_OK, "Release");
    /* The test knows the guest got this far. */
    char count[16];
    DWORD written = 0;
    /* Writing the number of checks run to checks.txt lets the host test confirm how far the guest
       got. */
    guest_format(count, sizeof count, "%d", guest_checks());
    HANDLE file = CreateFileA("checks.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    WriteFile(file, count, strlen(count), &written, NULL);
    CloseHandle(file);
    guest_finish();
}
