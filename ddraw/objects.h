// The object model shared by every DirectDraw and Direct3D object: a record that begins with
// its kind's function table and a type code, tables filled at run time (a stub in every slot,
// then the implemented methods), the stubs that end the program, and the table of known
// interface identifiers.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "win32/com.h"
#include "win32/guestcall.h"

// Type codes, the second field of every DirectDraw and Direct3D object.
enum : uint32_t {
    TYPE_IDIRECTDRAW = 0,
    TYPE_DDPALETTE = 1,
    TYPE_DDSURFACE = 2,
    TYPE_DDCLIPPER = 3,
    TYPE_IDIRECT3D2 = 4,
    TYPE_D3DDEVICE2 = 5,
    TYPE_VIEWPORT = 6,
    TYPE_TEXTURE = 7,
    TYPE_ID3DMATERIAL2 = 8,
    TYPE_ID3DLIGHT = 9,  // reserved: no light is ever created
    TYPE_IDIRECTDRAW2 = 10,
    TYPE_IDIRECTPLAY3A = 11,  // reserved
    TYPE_ISPECIAL = 99,
};

// The head of every object: what the guest dereferences to call a method.
struct DDHEADER {
    GUESTPTR<void> funcs;
    uint32_t type;
};
static_assert(sizeof(DDHEADER) == 8, "object header is two 32-bit words");
static_assert(offsetof(DDHEADER, type) == 4, "type code follows the function table");

// A zero-filled object of size bytes in guest memory with its header set.
void* NEW_OBJECT(size_t size, void** table, uint32_t type);
// Gives back an object made by NEW_OBJECT.
void FREE_OBJECT(void* object);

// Function tables, one per interface kind, shared by all objects of that kind.
extern void* DDRAW_FUNCS[23];
extern void* IDIRECTDRAW2_FUNCS[33];
extern void* DDSURFACE_FUNCS[39];
extern void* DDPALETTE_FUNCS[7];
extern void* DDCLIPPER_FUNCS[9];
extern void* DDSPECIAL_FUNCS[36];

// Each fills its table: the kind's stub in every slot, then the implemented methods.
void FILL_DDRAW_FUNCS();
void FILL_IDIRECTDRAW2_FUNCS();
void SURFACEFUNCS(void** table);
void FILL_DDPALETTE_FUNCS();
void FILL_DDCLIPPER_FUNCS();
void FILL_DDSPECIAL_FUNCS();

// One method slot of a table: its index and the method's address.
struct METHODSLOT {
    int slot;
    GUESTENTRY method;
};
#define METHOD(slot, name) METHODSLOT{(slot), GUEST_ENTRY(name)}

// Stub in every slot of the table, then each method in its slot.
void FILL_TABLE(void** table, size_t slots, const GUESTENTRY& stub, const METHODSLOT* methods, size_t count);
// The same for a table and a method list whose sizes the compiler knows.
template <size_t SLOTS, size_t COUNT>
void FILL_TABLE_OF(void* (&table)[SLOTS], const GUESTENTRY& stub, const METHODSLOT (&methods)[COUNT]) {
    FILL_TABLE(table, SLOTS, stub, methods, COUNT);
}

// The stubs in the slots of methods the platform does not implement: any call ends the
// program at once with exit status 1, silently. Never returns to the guest.
extern "C" {
GUESTCALL void IDirectDrawPrototype();
GUESTCALL void iDirectDraw2Prototype();
GUESTCALL void ddSurfacePrototype();
GUESTCALL void ddClipperPrototype();
GUESTCALL void ddSpecialPrototype();
}

// The known interface identifiers: each row a GUID and its published name.
struct MYGUID {
    GUID guid;
    char name[32];
};
static_assert(sizeof(MYGUID) == 48, "a GUID row is 16 bytes of GUID and 32 of name");
constexpr int MYGUID_COUNT = 47;
extern const MYGUID MYGUIDS[MYGUID_COUNT];

// Rows that the QueryInterface methods act on.
enum : int {
    GUIDX_UNKNOWN = -1,
    GUIDX_IID_IDirectDraw = 3,
    GUIDX_IID_IDirectDraw2 = 4,
    GUIDX_IID_IDirectDrawSurface = 7,
    GUIDX_IID_IDirectDrawSurface2 = 8,
    GUIDX_IID_IDirect3D = 16,
    GUIDX_IID_IDirect3D2 = 17,
    GUIDX_IID_IDirect3DTexture2 = 32,
};

// Index of the first row of MYGUIDS equal to the 16 bytes at riid, or GUIDX_UNKNOWN.
int FINDGUID(const void* riid);
