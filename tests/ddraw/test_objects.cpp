/*
 * Tests the object plumbing that the DirectDraw and Direct3D entry points share: the prototype
 * stubs in unimplemented slots, the function tables built by the FILL macros, GUID lookup through
 * MYGUIDS and FINDGUID, and QueryInterface on the DirectDraw object and on surfaces. Each test
 * that reads a table runs the FILL macros itself first. Objects are told apart by the funcs table
 * and type in their header. OFFER_INTERFACES changes which Direct3D interfaces QueryInterface
 * hands out, so the test that changes it saves OFFERED and puts it back.
 */
#include <doctest/doctest.h>
#include <string.h>

#include <string>

#include "d3d/d3d.h"
#include "ddraw/ddraw.h"
#include "tests/render/child.h"

// Each stub is called with no arguments, so one pointer type covers all seven.
typedef void(GUESTCALLBACK* STUB)();

TEST_CASE("every prototype stub ends the program with status 1 and prints nothing") {
    const STUB stubs[] = {IDirectDrawPrototype, iDirectDraw2Prototype, ddSurfacePrototype, ddClipperPrototype,
                          ddSpecialPrototype,   iDirect3D2Prototype,   d3dTexture2Prototype};
    for (STUB stub : stubs) {
        // Each stub runs inside run_in_child, and the test reads the child's exit status and its
        // captured output.
        ChildResult child = run_in_child([&] {
            printf("before ");  // written before the call: flushed, not lost
            stub();
        });
        CHECK(child.status == 1);
        CHECK(child.output == "before ");
    }
}

TEST_CASE("AddRef and the other unimplemented slots hold their kind's stub") {
    // Fills all six tables before any slot is read.
    FILL_DDRAW_FUNCS();
    FILL_IDIRECTDRAW2_FUNCS();
    SURFACEFUNCS(DDSURFACE_FUNCS);
    FILL_DDPALETTE_FUNCS();
    FILL_DDCLIPPER_FUNCS();
    FILL_DDSPECIAL_FUNCS();
    struct Case {
        void** table;
        size_t slots;
        STUB stub;
        int implemented;
    };
    // Each row gives a table, its slot count, the stub in its filler slots and how many slots hold
    // something else; the palette table's filler slots are expected to hold ddClipperPrototype,
    // and every special slot holds its stub.
    const Case cases[] = {
        {DDRAW_FUNCS, 23, IDirectDrawPrototype, 13},     {IDIRECTDRAW2_FUNCS, 33, iDirectDraw2Prototype, 2},
        {DDSURFACE_FUNCS, 39, ddSurfacePrototype, 20},   {DDPALETTE_FUNCS, 7, ddClipperPrototype, 2},
        {DDCLIPPER_FUNCS, 9, ddClipperPrototype, 2},     {DDSPECIAL_FUNCS, 36, ddSpecialPrototype, 0},
    };
    for (const Case& c : cases) {
        int stubs = 0;
        for (size_t i = 0; i < c.slots; i++) {
            // No slot may be null, whatever it holds.
            REQUIRE(c.table[i] != nullptr);
            // Counts the slots that hold the stub; the comparison adds 0 or 1.
            stubs += c.table[i] == reinterpret_cast<void*>(c.stub);
        }
        CHECK(c.table[1] == reinterpret_cast<void*>(c.stub));  // AddRef
        // For example, 23 DirectDraw slots minus 13 implemented leaves 10 stubs.
        CHECK(stubs == int(c.slots) - c.implemented);
    }
    // Spot checks: the number inside each method's name is its slot index.
    CHECK(DDRAW_FUNCS[21] == reinterpret_cast<void*>(IDirectDraw_21_SetDisplayMode));
    CHECK(IDIRECTDRAW2_FUNCS[23] == reinterpret_cast<void*>(iDirectDraw2_23_GetAvailableVidMem));
    CHECK(DDSURFACE_FUNCS[32] == reinterpret_cast<void*>(ddSurface_32_Unlock));
    CHECK(DDPALETTE_FUNCS[6] == reinterpret_cast<void*>(ddPalette_6_SetEntries));
}

TEST_CASE("refilling a table writes the same contents") {
    FILL_DDRAW_FUNCS();
    // 23 is the DirectDraw table's slot count, as in the case above.
    void* before[23];
    memcpy(before, DDRAW_FUNCS, sizeof before);
    FILL_DDRAW_FUNCS();
    // Filling a second time gives the same table, so calling the FILL macros again leaves earlier
    // tests' tables as they were.
    CHECK(memcmp(before, DDRAW_FUNCS, sizeof before) == 0);
}

TEST_CASE("GUIDs are found by value, first row first, all 16 bytes compared") {
    for (int i = 0; i < MYGUID_COUNT; i++) {
        // A local copy, so FINDGUID can only match by the bytes and not by the address.
        GUID copy = MYGUIDS[i].guid;
        // Every row is found at its own index, so no GUID appears twice, because the earlier row
        // would be returned.
        CHECK_MESSAGE(FINDGUID(&copy) == i, MYGUIDS[i].name);
    }
    struct Named {
        int index;
        const char* name;
    };
    // Row 0 is CLSID_DirectDraw and row 46 is DPSPGUID_SERIAL; each GUIDX constant must index the
    // row carrying its name.
    const Named named[] = {
        {GUIDX_IID_IDirectDraw, "IID_IDirectDraw"},          {GUIDX_IID_IDirectDraw2, "IID_IDirectDraw2"},
        {GUIDX_IID_IDirectDrawSurface, "IID_IDirectDrawSurface"}, {GUIDX_IID_IDirectDrawSurface2, "IID_IDirectDrawSurface2"},
        {GUIDX_IID_IDirect3D, "IID_IDirect3D"},              {GUIDX_IID_IDirect3D2, "IID_IDirect3D2"},
        {GUIDX_IID_IDirect3DTexture2, "IID_IDirect3DTexture2"}, {0, "CLSID_DirectDraw"},
        {46, "DPSPGUID_SERIAL"},
    };
    for (const Named& n : named) CHECK(std::string(MYGUIDS[n.index].name) == n.name);

    // IID_IDirectDraw2 (B3A6F3E0-2B43-11CF-A2DE-00AA00B93356) with its last or first byte changed.
    uint8_t bytes[16];
    memcpy(bytes, &MYGUIDS[GUIDX_IID_IDirectDraw2].guid, 16);
    // The GUID is stored with Data1 first in little-endian order, so byte 0 is the low byte of
    // B3A6F3E0 and byte 15 is the last byte of Data4.
    CHECK(bytes[0] == 0xE0);
    CHECK(bytes[15] == 0x56);
    bytes[15] ^= 1;
    CHECK(FINDGUID(bytes) == GUIDX_UNKNOWN);
    // Byte 15 is restored before byte 0 is changed, so each lookup differs from the table in a
    // single byte.
    bytes[15] ^= 1;
    bytes[0] ^= 1;
    CHECK(FINDGUID(bytes) == GUIDX_UNKNOWN);
}

TEST_CASE("the DirectDraw object's QueryInterface") {
    // A value QueryInterface must leave in out whenever it refuses.
    void* sentinel = reinterpret_cast<void*>(0x1234);
    void* out = sentinel;
    CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, nullptr, &out) == E_INVALIDARG);
    GUID unknown = MYGUIDS[GUIDX_IID_IDirectDraw2].guid;
    unknown.Data4[7] ^= 0xFF;
    // An IID missing from the table gives DDERR_INVALIDOBJECT, not E_NOINTERFACE, and out keeps
    // the sentinel.
    CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, &unknown, &out) == DDERR_INVALIDOBJECT);
    CHECK(out == sentinel);

    SUBCASE("IID_IDirectDraw2 gives a new header-only object each time") {
        DDHEADER* first = nullptr;
        DDHEADER* second = nullptr;
        CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[GUIDX_IID_IDirectDraw2].guid, (void**)&first) == S_OK);
        // The call succeeds with a null object pointer too, so the new object does not depend on
        // the object queried.
        CHECK(IDirectDraw_0_QueryInterface(nullptr, &MYGUIDS[GUIDX_IID_IDirectDraw2].guid, (void**)&second) == S_OK);
        REQUIRE(first);
        REQUIRE(second);
        // Two queries give two separate objects, and each is released on its own below.
        CHECK(first != second);
        CHECK(first->funcs == IDIRECTDRAW2_FUNCS);
        CHECK(second->funcs == IDIRECTDRAW2_FUNCS);
        CHECK(first->type == TYPE_IDIRECTDRAW2);
        CHECK(iDirectDraw2_2_Release(first) == DD_OK);
        CHECK(iDirectDraw2_2_Release(second) == DD_OK);
    }
    SUBCASE("IID_IDirect3D and IID_IDirect3D2 give Direct3D objects") {
        const int direct3d[] = {GUIDX_IID_IDirect3D, GUIDX_IID_IDirect3D2};
        for (int index : direct3d) {
            DDHEADER* d3d = nullptr;
            CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[index].guid, (void**)&d3d) == S_OK);
            REQUIRE(d3d);
            // Both IIDs give an object with the IDirect3D2 table and type.
            CHECK(d3d->funcs == IDIRECT3D2_FUNCS);
            CHECK(d3d->type == TYPE_IDIRECT3D2);
            CHECK(IDIRECT3D2_FUNCS[8] == reinterpret_cast<void*>(iDirect3D2_8_CreateDevice));
            // Slot 8 is CreateDevice, while slot 0, QueryInterface, holds the stub.
            CHECK(IDIRECT3D2_FUNCS[0] == reinterpret_cast<void*>(iDirect3D2Prototype));
        }
    }
    SUBCASE("IID_IDirectDraw and the class identifiers give special objects") {
        // Indices into MYGUIDS: IID_IDirectDraw, row 0, and rows 2 and 45.
        const int specials[] = {GUIDX_IID_IDirectDraw, 0, 2, 45};
        for (int index : specials) {
            DDHEADER* special = nullptr;
            CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[index].guid, (void**)&special) == S_OK);
            REQUIRE(special);
            // A new object, not the DirectDraw object itself.
            CHECK(special != &DDOBJ);
            CHECK(special->funcs == DDSPECIAL_FUNCS);
            CHECK(special->type == TYPE_ISPECIAL);
            CHECK(DDSPECIAL_FUNCS[2] == reinterpret_cast<void*>(ddSpecialPrototype));  // even Release
        }
    }
}

TEST_CASE("a surface's QueryInterface") {
    // A zeroed surface record is all this QueryInterface needs.
    DDSURFACE surface;
    memset(&surface, 0, sizeof surface);
    void* out = nullptr;
    CHECK(ddSurface_0_QueryInterface(&surface, &MYGUIDS[GUIDX_IID_IDirectDrawSurface2].guid, &out) == S_OK);
    CHECK(out == &surface);
    // The IDirectDrawSurface2 query returns the surface itself and raises its count from 0 to 1.
    CHECK(surface.refcount == 1);

    void* texture = nullptr;
    CHECK(ddSurface_0_QueryInterface(&surface, &MYGUIDS[GUIDX_IID_IDirect3DTexture2].guid, &texture) == S_OK);
    REQUIRE(texture);
    D3DTEXTURE2OBJ* object = static_cast<D3DTEXTURE2OBJ*>(texture);
    CHECK(object->header.funcs == D3DTEXTURE2_FUNCS);
    CHECK(object->header.type == TYPE_TEXTURE);
    // The texture object points back at the surface, and the surface's count stays at 1.
    CHECK(object->surface == &surface);
    CHECK(D3DTEXTURE2_FUNCS[3] == reinterpret_cast<void*>(d3dTexture2_3_GetHandle));
    CHECK(surface.refcount == 1);
    void* another = nullptr;
    CHECK(ddSurface_0_QueryInterface(&surface, &MYGUIDS[GUIDX_IID_IDirect3DTexture2].guid, &another) == S_OK);
    // Each texture query makes a new object.
    CHECK(another != texture);

    void* untouched = reinterpret_cast<void*>(0x5678);
    // IID_IDirectDrawSurface, IID_IDirectDraw2 and row 9 are all refused with E_NOINTERFACE.
    const int refused[] = {GUIDX_IID_IDirectDrawSurface, GUIDX_IID_IDirectDraw2, 9};
    for (int index : refused) {
        CHECK(ddSurface_0_QueryInterface(&surface, &MYGUIDS[index].guid, &untouched) == E_NOINTERFACE);
    }
    // A null IID gives E_NOINTERFACE here, where the DirectDraw object gives E_INVALIDARG; out and
    // the count stay as they were.
    CHECK(ddSurface_0_QueryInterface(&surface, nullptr, &untouched) == E_NOINTERFACE);
    CHECK(untouched == reinterpret_cast<void*>(0x5678));
    CHECK(surface.refcount == 1);
}

TEST_CASE("without Direct3D's interfaces offered, DirectDraw answers for them as for any other") {
    // Saved so it can be put back at the end, because later tests rely on the usual offer.
    const DDRAW_INTERFACES offered = OFFERED;
    OFFER_INTERFACES(DDRAW_INTERFACES{nullptr, nullptr});
    DDHEADER* object = nullptr;
    // With nothing offered, IID_IDirect3D2 gets a special object, as any other known IID does.
    CHECK(IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[GUIDX_IID_IDirect3D2].guid, (void**)&object) == S_OK);
    REQUIRE(object);
    CHECK(object->type == TYPE_ISPECIAL);
    DDSURFACE surface{};
    // Typed as a surface before the texture query, unlike the zeroed record above.
    surface.header.type = TYPE_DDSURFACE;
    void* untouched = reinterpret_cast<void*>(0x5678);
    CHECK(ddSurface_0_QueryInterface(&surface, &MYGUIDS[GUIDX_IID_IDirect3DTexture2].guid, &untouched) ==
          E_NOINTERFACE);
    CHECK(untouched == reinterpret_cast<void*>(0x5678));
    OFFER_INTERFACES(offered);
    // Freed directly because a special object's Release slot is the stub, which would end the
    // program.
    free(object);
}
