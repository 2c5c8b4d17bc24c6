// Placeholders for the Direct3D methods that the DirectDraw tables already point at, until
// the Direct3D emulation exists: each names itself and stops. The real definitions replace
// them at link time; remove this file then.
#include "win32/trace.h"
#include "win32/types.h"

#define PENDING_METHOD(name) \
    extern "C" GUESTCALL __attribute__((weak)) void name() { FATAL_STOP(#name "() is not implemented yet"); }
PENDING_METHOD(iDirect3D2_2_Release)
PENDING_METHOD(iDirect3D2_3_EnumDevices)
PENDING_METHOD(IDirect3D2_4_CreateLight)
PENDING_METHOD(IDirect3D2_5_CreateMaterial)
PENDING_METHOD(IDirect3D2_6_CreateViewport)
PENDING_METHOD(iDirect3D2_8_CreateDevice)
PENDING_METHOD(d3dTexture2_2_Release)
PENDING_METHOD(d3dTexture2_3_GetHandle)
#undef PENDING_METHOD

// No device exists without the Direct3D emulation.
__attribute__((weak)) void* CURRDEVICE = nullptr;
