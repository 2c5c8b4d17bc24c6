// Input: the keyboard state table filled from the window's events, the event pump, and the
// DirectInput objects through which the guest reads the table.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/com.h"
#include "win32/guestcall.h"

// 256 key states indexed by DirectInput key code: 0x80 while the key is down, else 0.
extern uint8_t G_BKEYSTATE[256];

// The event pump: takes the window layer's queued events into G_BKEYSTATE; a window-close
// event ends the program with exit status 0. CMD_PRESENT runs it (CONNECT_INPUT).
int32_t PROCESSINPUT();

// Takes the window layer's queued events into G_BKEYSTATE, as PROCESSINPUT does, but
// answers false, instead of ending the program, once the window has been closed.
bool PUMPINPUT();

// Applies one window-layer event to the key table (through the player's key map, taking the
// platform's shortcuts); returns false for the window-close event, which the pump answers by
// ending the program. The two-number form is a key event of that kind and scan code from a
// key of its own.
namespace window {
struct Event;
}
bool APPLYINPUTEVENT(const window::Event& event);
bool APPLYINPUTEVENT(uint32_t kind, uint32_t scancode);

// Resolves the player's key map and shortcuts from the settings in force; run once at start.
void PREPAREINPUT();

// Connects input to the layers below it, at start-up: the render ring's present runs the
// event pump, and the operator wait keeps the window's picture and takes its events.
void CONNECT_INPUT();

// A source (a keyboard key, a pad control) takes or lets go of a game key (DirectInput
// code): the key reads down, under both codes a keyboard key can stand for (0x48 and 0xC8 for
// Up), while any source holds it. Called with the pump running, which serialises them.
void HOLDGAMEKEY(uint8_t code);
void RELEASEGAMEKEY(uint8_t code);

// The first `bytes` (at most 256) key states as the guest reads them: a key reads down while
// it is held, and at the first read after a press even when it was released before that read.
void READKEYSTATE(uint8_t* out, size_t bytes);

// The guest's description of the device state it wants (DIDATAFORMAT).
struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    GUESTPTR<void> rgodf;
};
static_assert(sizeof(DIDATAFORMAT) == 24, "DIDATAFORMAT is 24 bytes");
constexpr DWORD DIOBJECTDATAFORMAT_SIZE = 16;

// The one DirectInput object: its function table only.
struct DIOBJECT {
    GUESTPTR<void> funcs;
};
static_assert(sizeof(DIOBJECT) == 4, "the DirectInput object is its table's address");

// The one device, the system keyboard.
struct DIDEVICE {
    GUESTPTR<void> funcs;
    GUESTPTR<const GUID> device;  // the keyboard's GUID, a copy in guest memory
    uint8_t acquired;  // 0, or 0xFF once acquired
    DIDATAFORMAT format;
    GUESTPTR<void> window;
};
static_assert(offsetof(DIDEVICE, device) == 4, "keyboard device layout");
static_assert(offsetof(DIDEVICE, acquired) == 8, "keyboard device layout");
static_assert(offsetof(DIDEVICE, format) == 12, "keyboard device layout");
static_assert(offsetof(DIDEVICE, window) == 36, "keyboard device layout");

// The two objects, in guest memory, and their methods in slot order: an object's head holds
// GUEST_TABLE_FROM of its list.
extern DIOBJECT& g_tDInput;
extern DIDEVICE& g_tDInputDevice;
extern const GUESTENTRY g_tDInputTable[8];
extern const GUESTENTRY g_tDInputDeviceTable[18];

// The methods, in slot order.
extern "C" {
GUESTCALL HRESULT IDirectInputA_QueryInterface(DIOBJECT*, const void*, GUESTPTR<void>*);
GUESTCALL HRESULT IDirectInputA_AddRef(DIOBJECT*);
GUESTCALL HRESULT IDirectInputA_Release(DIOBJECT*);
GUESTCALL HRESULT IDirectInputA_CreateDevice(DIOBJECT*, const void* rguid, GUESTPTR<DIDEVICE>* lplpDirectInputDevice,
                                             void*);
GUESTCALL HRESULT IDirectInputA_EnumDevices(DIOBJECT*, DWORD, void*, void*, DWORD);
GUESTCALL HRESULT IDirectInputA_GetDeviceStatus(DIOBJECT*, const void*);
GUESTCALL HRESULT IDirectInputA_RunControlPanel(DIOBJECT*, HWND, DWORD);
GUESTCALL HRESULT IDirectInputA_Initialize(DIOBJECT*, HINSTANCE, DWORD);

GUESTCALL HRESULT IDirectInputDeviceA_QueryInterface(DIDEVICE*, const void*, GUESTPTR<void>*);
GUESTCALL HRESULT IDirectInputDeviceA_AddRef(DIDEVICE*);
GUESTCALL HRESULT IDirectInputDeviceA_Release(DIDEVICE*);
GUESTCALL HRESULT IDirectInputDeviceA_GetCapabilities(DIDEVICE*, void*);
GUESTCALL HRESULT IDirectInputDeviceA_EnumObjects(DIDEVICE*, void*, void*, DWORD);
GUESTCALL HRESULT IDirectInputDeviceA_GetProperty(DIDEVICE*, const void*, void*);
GUESTCALL HRESULT IDirectInputDeviceA_SetProperty(DIDEVICE*, const void*, const void*);
GUESTCALL HRESULT IDirectInputDeviceA_Acquire(DIDEVICE*);
GUESTCALL HRESULT IDirectInputDeviceA_Unacquire(DIDEVICE*);
GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceState(DIDEVICE*, DWORD cbData, void* lpvData);
GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceData(DIDEVICE*, DWORD, void*, DWORD*, DWORD);
GUESTCALL HRESULT IDirectInputDeviceA_SetDataFormat(DIDEVICE*, const DIDATAFORMAT* lpdf);
GUESTCALL HRESULT IDirectInputDeviceA_SetEventNotification(DIDEVICE*, HANDLE);
GUESTCALL HRESULT IDirectInputDeviceA_SetCooperativeLevel(DIDEVICE*, HWND hwnd, DWORD);
GUESTCALL HRESULT IDirectInputDeviceA_GetObjectInfo(DIDEVICE*, void*, DWORD, DWORD);
GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceInfo(DIDEVICE*, void*);
GUESTCALL HRESULT IDirectInputDeviceA_RunControlPanel(DIDEVICE*, HWND, DWORD);
GUESTCALL HRESULT IDirectInputDeviceA_Initialize(DIDEVICE*, HINSTANCE, DWORD, const void*);
}

extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
