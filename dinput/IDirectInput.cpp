// DirectInput: one DirectInput object and one device, the system keyboard, both fixed records
// with fixed function tables. The device's state is the key table that the event pump keeps;
// methods the guest is not expected to call wait for the operator and report success.
#include <string.h>

#include "dinput/dinput.h"
#include "Emulated/ring.h"
#include "win32/entries.h"
#include "win32/guestmem.h"
#include "win32/trace.h"
#include "win32/user32.h"
#include "wow64/arena.h"

constexpr HRESULT DI_OK = S_OK;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;

// The published DirectInput GUIDs. Only the system keyboard is offered.
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Slider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Key = {0x55728220, 0xD33C, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_POV = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Unknown = {0xA36D02F3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Joystick = {0x6F1D2B70, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouseEm = {0x6F1D2B80, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouseEm2 = {0x6F1D2B81, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboardEm = {0x6F1D2B82, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysKeyboardEm2 = {0x6F1D2B83, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ConstantForce = {0x13541C20, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_RampForce = {0x13541C21, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Square = {0x13541C22, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Sine = {0x13541C23, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Triangle = {0x13541C24, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_SawtoothUp = {0x13541C25, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_SawtoothDown = {0x13541C26, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Spring = {0x13541C27, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Damper = {0x13541C28, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Inertia = {0x13541C29, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_Friction = {0x13541C2A, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};
const GUID GUID_CustomForce = {0x13541C2B, 0x8E33, 0x11D0, {0x9A, 0xD0, 0x00, 0xA0, 0xC9, 0xA0, 0x6E, 0x35}};

DIOBJECT& g_tDInput = arena::NEW_RECORD<DIOBJECT>();
DIDEVICE& g_tDInputDevice = arena::NEW_RECORD<DIDEVICE>();

// The keyboard's GUID as the guest reads it through the device: a copy in guest memory.
static const GUID& GUEST_SYSKEYBOARD = *new (arena::ALLOC_OR_STOP(sizeof(GUID))) GUID(GUID_SysKeyboard);

// A refused call: its failure line names this module and a fixed line number, by which
// operators know each refusal whatever the layout of this file; returns the result.
static HRESULT refuse(int line, const char* method, HRESULT hr) {
    TRACE_FAILURE_AT(__FILE__, line, method, hr);
    return hr;
}

// A method the guest is not expected to call: it waits for the operator, writes none of
// its out arguments and reports success.
static HRESULT operator_stub() {
    OPERATOR_WAIT(PROMPT_GO_ON);
    return DI_OK;
}

extern "C" {

// IDirectInputA methods the guest is not expected to call.
GUESTCALL HRESULT IDirectInputA_QueryInterface(DIOBJECT*, const void*, GUESTPTR<void>*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputA_AddRef(DIOBJECT*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputA_GetDeviceStatus(DIOBJECT*, const void*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputA_RunControlPanel(DIOBJECT*, HWND, DWORD) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputA_Initialize(DIOBJECT*, HINSTANCE, DWORD) {
    return operator_stub();
}

// IDirectInputDeviceA methods the guest is not expected to call.
GUESTCALL HRESULT IDirectInputDeviceA_QueryInterface(DIDEVICE*, const void*, GUESTPTR<void>*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_AddRef(DIDEVICE*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_GetCapabilities(DIDEVICE*, void*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_EnumObjects(DIDEVICE*, void*, void*, DWORD) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_GetProperty(DIDEVICE*, const void*, void*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_SetProperty(DIDEVICE*, const void*, const void*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceData(DIDEVICE*, DWORD, void*, DWORD*, DWORD) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_SetEventNotification(DIDEVICE*, HANDLE) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_GetObjectInfo(DIDEVICE*, void*, DWORD, DWORD) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceInfo(DIDEVICE*, void*) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_RunControlPanel(DIDEVICE*, HWND, DWORD) {
    return operator_stub();
}

GUESTCALL HRESULT IDirectInputDeviceA_Initialize(DIDEVICE*, HINSTANCE, DWORD, const void*) {
    return operator_stub();
}

// The keyboard device.

GUESTCALL HRESULT IDirectInputDeviceA_Release(DIDEVICE*) {
    return DI_OK;
}

GUESTCALL HRESULT IDirectInputDeviceA_Acquire(DIDEVICE* self) {
    if (self->acquired) return DI_OK;
    if (self->format.dwSize == 0) return refuse(352, "IDirectInputDeviceA_Acquire", DIERR_INVALIDPARAM);
    self->acquired = 0xFF;
    return DI_OK;
}

// The device stays acquired for the rest of the run.
GUESTCALL HRESULT IDirectInputDeviceA_Unacquire(DIDEVICE*) {
    return DI_OK;
}

// The state of the keyboard is the key table, whatever the format and the acquisition; a
// request beyond its 256 bytes receives the 256.
// The keyboard is read from the window's events taken now: a guest that polls the keyboard
// without presenting frames sees its keys, and closing the window ends it.
GUESTCALL HRESULT IDirectInputDeviceA_GetDeviceState(DIDEVICE*, DWORD cbData, void* lpvData) {
    DWORD bytes = cbData < sizeof G_BKEYSTATE ? cbData : sizeof G_BKEYSTATE;
    CHECK_WRITABLE_BYTES(lpvData, bytes, DIERR_INVALIDPARAM);
    PROCESSINPUT();
    READKEYSTATE(static_cast<uint8_t*>(lpvData), bytes);
    return DI_OK;
}

// Any well-formed format is accepted: its contents are not examined.
GUESTCALL HRESULT IDirectInputDeviceA_SetDataFormat(DIDEVICE* self, const DIDATAFORMAT* lpdf) {
    if (!lpdf || lpdf->dwSize != sizeof(DIDATAFORMAT))
        return refuse(381, "IDirectInputDeviceA_SetDataFormat", DIERR_INVALIDPARAM);
    if (self->acquired || lpdf->dwObjSize != DIOBJECTDATAFORMAT_SIZE)
        return refuse(382, "IDirectInputDeviceA_SetDataFormat", DIERR_INVALIDPARAM);
    self->format = *lpdf;
    return DI_OK;
}

// Only the window the platform handed to the guest is accepted; the flags are not examined.
GUESTCALL HRESULT IDirectInputDeviceA_SetCooperativeLevel(DIDEVICE* self, HWND hwnd, DWORD) {
    if (hwnd != G_HXWND) return refuse(408, "IDirectInputDeviceA_SetCooperativeLevel", DIERR_INVALIDPARAM);
    self->window = hwnd;
    return DI_OK;
}

// The DirectInput object.

GUESTCALL HRESULT IDirectInputA_Release(DIOBJECT*) {
    return DI_OK;
}

// No device is listed: the callback is never called.
GUESTCALL HRESULT IDirectInputA_EnumDevices(DIOBJECT*, DWORD, void*, void*, DWORD) {
    return DI_OK;
}

// The keyboard, recognised by the value of its GUID, is the one device offered; a second
// call hands out the same device in the same state.
GUESTCALL HRESULT IDirectInputA_CreateDevice(DIOBJECT*, const void* rguid, GUESTPTR<DIDEVICE>* lplpDirectInputDevice,
                                             void*) {
    if (!rguid) return refuse(513, "IDirectInputA_CreateDevice", DIERR_INVALIDPARAM);
    if (SAME_GUID(rguid, GUID_SysKeyboard)) {
        g_tDInputDevice.funcs.address = GUEST_TABLE_FROM(g_tDInputDeviceTable);
        g_tDInputDevice.device = &GUEST_SYSKEYBOARD;
        *lplpDirectInputDevice = &g_tDInputDevice;
        return DI_OK;
    }
    *lplpDirectInputDevice = nullptr;
    return refuse(521, "IDirectInputA_CreateDevice", DIERR_NOINTERFACE);
}

GUESTCALL HRESULT DirectInputCreateA(HINSTANCE, DWORD, GUESTPTR<void>* lplpDirectInput, void*) {
    CHECK_WRITABLE(lplpDirectInput, DIERR_INVALIDPARAM);
    g_tDInput.funcs.address = GUEST_TABLE_FROM(g_tDInputTable);
    *lplpDirectInput = &g_tDInput;
    return DI_OK;
}

}  // extern "C"

// IDirectInputA, in slot order.
const GUESTENTRY g_tDInputTable[8] = {
    GUEST_ENTRY(IDirectInputA_QueryInterface),
    GUEST_ENTRY(IDirectInputA_AddRef),
    GUEST_ENTRY(IDirectInputA_Release),
    GUEST_ENTRY(IDirectInputA_CreateDevice),
    GUEST_ENTRY(IDirectInputA_EnumDevices),
    GUEST_ENTRY(IDirectInputA_GetDeviceStatus),
    GUEST_ENTRY(IDirectInputA_RunControlPanel),
    GUEST_ENTRY(IDirectInputA_Initialize),
};

// IDirectInputDeviceA, in slot order.
const GUESTENTRY g_tDInputDeviceTable[18] = {
    GUEST_ENTRY(IDirectInputDeviceA_QueryInterface),
    GUEST_ENTRY(IDirectInputDeviceA_AddRef),
    GUEST_ENTRY(IDirectInputDeviceA_Release),
    GUEST_ENTRY(IDirectInputDeviceA_GetCapabilities),
    GUEST_ENTRY(IDirectInputDeviceA_EnumObjects),
    GUEST_ENTRY(IDirectInputDeviceA_GetProperty),
    GUEST_ENTRY(IDirectInputDeviceA_SetProperty),
    GUEST_ENTRY(IDirectInputDeviceA_Acquire),
    GUEST_ENTRY(IDirectInputDeviceA_Unacquire),
    GUEST_ENTRY(IDirectInputDeviceA_GetDeviceState),
    GUEST_ENTRY(IDirectInputDeviceA_GetDeviceData),
    GUEST_ENTRY(IDirectInputDeviceA_SetDataFormat),
    GUEST_ENTRY(IDirectInputDeviceA_SetEventNotification),
    GUEST_ENTRY(IDirectInputDeviceA_SetCooperativeLevel),
    GUEST_ENTRY(IDirectInputDeviceA_GetObjectInfo),
    GUEST_ENTRY(IDirectInputDeviceA_GetDeviceInfo),
    GUEST_ENTRY(IDirectInputDeviceA_RunControlPanel),
    GUEST_ENTRY(IDirectInputDeviceA_Initialize),
};
