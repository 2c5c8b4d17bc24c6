// Devices, viewports and materials: their tables, the checks of every method, viewports and
// the current device, the texture formats, scenes, and the release that deletes textures.
#include <doctest/doctest.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "tests/d3d/d3d_fixture.h"
#include "tests/render/child.h"
#include "tests/unit/capture.h"

namespace {

// Makes a viewport through the guest's CreateViewport; REQUIRE ends the test case if the call
// fails. The block returned belongs to the test, which either frees it or hands it to the
// viewport's Release.
D3DVIEWPORT2OBJ* new_viewport(Device& d) {
    void* out = nullptr;
    REQUIRE(IDirect3D2_6_CreateViewport(d.d3d, &out, nullptr) == D3D_OK);
    return static_cast<D3DVIEWPORT2OBJ*>(out);
}

// Makes a material through CreateMaterial, under the same rules as new_viewport: the test case
// stops on failure and the test frees or releases the result.
D3DMATERIAL2OBJ* new_material(Device& d) {
    void* out = nullptr;
    REQUIRE(IDirect3D2_5_CreateMaterial(d.d3d, &out, nullptr) == D3D_OK);
    return static_cast<D3DMATERIAL2OBJ*>(out);
}

// Each table: the implemented slots hold their methods, every other slot the kind's stub.
void check_table(void** table, size_t slots, void* stub, std::vector<std::pair<size_t, void*>> methods) {
    // The first loop checks only the listed slots, even past `slots`. The second loop checks every
    // other slot below `slots` against the stub. For the device table that is 34 slots with 10
    // listed, so 24 must equal d3dDevice2Prototype.
    std::set<size_t> implemented;
    for (auto& m : methods) {
        CAPTURE(m.first);
        CHECK(table[m.first] == m.second);
        implemented.insert(m.first);
    }
    for (size_t slot = 0; slot < slots; slot++) {
        CAPTURE(slot);
        if (!implemented.count(slot)) CHECK(table[slot] == stub);
    }
}

// The cast to void* lets methods of different signatures share one vector of pairs, compared by
// address alone.
#define SLOT(n, name) std::pair<size_t, void*>(n, reinterpret_cast<void*>(name))

std::vector<DDSURFACEDESC> offered_formats;
// An enumeration callback that copies each offered description. It checks that every call gets the
// same address as the first, so the enumerator reuses one record. `first` is reset whenever the
// vector restarts at one entry, so each cleared run starts afresh.
HRESULT GUESTCALLBACK record_format(DDSURFACEDESC* description, void* context) {
    offered_formats.push_back(*description);
    static DDSURFACEDESC* first = nullptr;
    if (offered_formats.size() == 1) first = description;
    CHECK(description == first);  // one record, changed between calls
    CHECK(context == &offered_formats);
    // Answering 0 on the first format lets the test show that the enumeration goes on regardless
    // of the answer.
    return 0;  // D3DENUMRET_CANCEL
}

}  // namespace

// Each object is made through the guest's calls, so the tables checked are the ones the objects
// actually use.
TEST_CASE("the device, viewport and material tables") {
    Device d;
    D3DVIEWPORT2OBJ* viewport = new_viewport(d);
    D3DMATERIAL2OBJ* material = new_material(d);
    check_table(D3DDEVICE2_FUNCS, 34, reinterpret_cast<void*>(d3dDevice2Prototype),
                {SLOT(2, d3dDevice2_2_Release), SLOT(6, d3dDevice2_6_AddViewport),
                 SLOT(7, d3dDevice2_7_DeleteViewport), SLOT(9, d3dDevice2_9_EnumTextureFormats),
                 SLOT(10, d3dDevice2_10_BeginScene), SLOT(11, d3dDevice2_11_EndScene),
                 SLOT(13, d3dDevice2_13_SetCurrentViewport), SLOT(23, d3dDevice2_23_SetRenderState),
                 SLOT(25, d3dDevice2_25_SetLightState), SLOT(29, d3dDevice2_29_DrawPrimitive)});
    check_table(D3DVIEWPORT2_FUNCS, 41, reinterpret_cast<void*>(d3dViewPort2Prototype),
                {SLOT(2, d3dViewPort2_2_Release), SLOT(16, d3dViewPort2_16_GetViewport2),
                 SLOT(17, d3dViewPort2_17_SetViewport2)});
    check_table(D3DMATERIAL2_FUNCS, 21, reinterpret_cast<void*>(d3dMaterial2Prototype),
                {SLOT(2, d3dMaterial2_2_Release), SLOT(3, d3dMaterial2_3_SetMaterial),
                 SLOT(4, d3dMaterial2_4_GetMaterial), SLOT(5, d3dMaterial2_5_GetHandle)});
    check_table(IDIRECT3D2_FUNCS, 21, reinterpret_cast<void*>(iDirect3D2Prototype),
                {SLOT(2, iDirect3D2_2_Release), SLOT(3, iDirect3D2_3_EnumDevices),
                 SLOT(4, IDirect3D2_4_CreateLight), SLOT(5, IDirect3D2_5_CreateMaterial),
                 SLOT(6, IDirect3D2_6_CreateViewport), SLOT(8, iDirect3D2_8_CreateDevice)});
    free(viewport);
    free(material);
}

// Each stub runs in a child process, so that its exit cannot end the test runner. `_exit(99)` is
// reached only if the stub returns, and status 1 shows that it did not.
TEST_CASE("the Direct3D stubs end the program with status 1 and print nothing") {
    using Stub = void(GUESTCALL*)();
    for (Stub stub : {d3dDevice2Prototype, d3dViewPort2Prototype, d3dMaterial2Prototype}) {
        ChildResult r = run_in_child([&] {
            stub();
            _exit(99);
        });
        CHECK(r.status == 1);
        CHECK(r.output.empty());
    }
}

// The viewport's header stands in for a device: each device method reads the header's type and
// refuses it with DDERR_INVALIDOBJECT before touching shared state.
TEST_CASE("device methods refuse an object that is not a device") {
    Device d;
    D3DVIEWPORT2OBJ* viewport = new_viewport(d);
    DDHEADER* other = &viewport->header;
    auto* not_device = reinterpret_cast<D3DDEVICE2OBJ*>(other);
    D3DTLVERTEX vertex = {};
    CHECK(d3dDevice2_6_AddViewport(not_device, viewport) == DDERR_INVALIDOBJECT);
    CHECK(d3dDevice2_7_DeleteViewport(not_device, viewport) == DDERR_INVALIDOBJECT);
    CHECK(d3dDevice2_9_EnumTextureFormats(not_device, nullptr, nullptr) == DDERR_INVALIDOBJECT);
    OGL::INSCENE = 0;
    CHECK(d3dDevice2_10_BeginScene(not_device) == DDERR_INVALIDOBJECT);
    // The unchanged INSCENE, BLEND and CURRDEVICE below show that the refused calls changed
    // nothing.
    CHECK(OGL::INSCENE == 0);
    CHECK(d3dDevice2_11_EndScene(nullptr) == DDERR_INVALIDOBJECT);
    CHECK(d3dDevice2_13_SetCurrentViewport(not_device, viewport) == DDERR_INVALIDOBJECT);
    CHECK(d3dDevice2_23_SetRenderState(not_device, D3DRENDERSTATE_ALPHABLENDENABLE, 1) == DDERR_INVALIDOBJECT);
    CHECK(d3dDevice2_29_DrawPrimitive(not_device, D3DPT_TRIANGLEFAN, 1, &vertex, 3, 0) == DDERR_INVALIDOBJECT);
    CHECK(OGL::BLEND == 0);
    CHECK(CURRDEVICE == nullptr);
    // SetLightState examines nothing.
    CHECK(d3dDevice2_25_SetLightState(not_device, 1, 2) == D3D_OK);
    free(viewport);
}

// A device records only the viewport it was last given. A null or mistyped viewport argument gives
// E_INVALIDARG, not the DDERR_INVALIDOBJECT a bad device gets.
TEST_CASE("viewports: one per device, and the current device") {
    Device d;
    D3DVIEWPORT2OBJ* first = new_viewport(d);
    D3DVIEWPORT2OBJ* second = new_viewport(d);
    D3DMATERIAL2OBJ* material = new_material(d);
    auto* not_viewport = reinterpret_cast<D3DVIEWPORT2OBJ*>(material);
    CHECK(d3dDevice2_6_AddViewport(d.device, nullptr) == E_INVALIDARG);
    CHECK(d3dDevice2_6_AddViewport(d.device, not_viewport) == E_INVALIDARG);
    CHECK(d.device->viewport == nullptr);
    CHECK(d3dDevice2_6_AddViewport(d.device, first) == D3D_OK);
    CHECK(d3dDevice2_6_AddViewport(d.device, second) == D3D_OK);
    // The second AddViewport replaces the first instead of adding to a list.
    CHECK(d.device->viewport == second);
    // Deleting another viewport succeeds and forgets nothing.
    CHECK(d3dDevice2_7_DeleteViewport(d.device, first) == D3D_OK);
    CHECK(d.device->viewport == second);
    CHECK(d3dDevice2_7_DeleteViewport(d.device, not_viewport) == E_INVALIDARG);
    // Only deleting the recorded viewport clears the device's field.
    CHECK(d3dDevice2_7_DeleteViewport(d.device, second) == D3D_OK);
    CHECK(d.device->viewport == nullptr);

    CHECK(d3dDevice2_13_SetCurrentViewport(d.device, nullptr) == E_INVALIDARG);
    CHECK(d3dDevice2_13_SetCurrentViewport(d.device, not_viewport) == E_INVALIDARG);
    CHECK(CURRDEVICE == nullptr);
    // SetCurrentViewport makes the device the global current device but leaves its own viewport
    // field alone.
    CHECK(d3dDevice2_13_SetCurrentViewport(d.device, first) == D3D_OK);
    CHECK(CURRDEVICE == d.device);
    CHECK(d.device->viewport == nullptr);  // the viewport is not recorded
    // Releasing the viewport leaves the device current.
    CHECK(d3dViewPort2_2_Release(first) == D3D_OK);
    CHECK(CURRDEVICE == d.device);
    // `first` was freed through Release above, so only `second` and the material are freed here.
    free(second);
    free(material);
}

TEST_CASE("viewport and material data: 44 and 80 bytes kept as given") {
    Device d;
    D3DVIEWPORT2OBJ* viewport = new_viewport(d);
    D3DMATERIAL2OBJ* material = new_material(d);
    D3DVIEWPORT2 set;
    // Each byte gets a distinct value (1, 2, 3...), so any byte dropped, shifted or rewritten
    // shows up in the memcmp.
    for (size_t i = 0; i < sizeof set; i++) reinterpret_cast<uint8_t*>(&set)[i] = uint8_t(i + 1);
    set.dwSize = 12345;  // kept unchecked
    D3DVIEWPORT2 got;
    memset(&got, 0, sizeof got);
    CHECK(d3dViewPort2_16_GetViewport2(viewport, &got) == D3D_OK);
    // A new viewport reads back zeroed, so dwSize is 0 before any Set.
    CHECK(got.dwSize == 0);
    CHECK(d3dViewPort2_17_SetViewport2(viewport, &set) == D3D_OK);
    CHECK(d3dViewPort2_16_GetViewport2(viewport, &got) == D3D_OK);
    CHECK(memcmp(&got, &set, sizeof set) == 0);

    D3DMATERIAL in, out;
    // The bytes count down from 200 so they differ from the viewport pattern.
    for (size_t i = 0; i < sizeof in; i++) reinterpret_cast<uint8_t*>(&in)[i] = uint8_t(200 - i);
    CHECK(d3dMaterial2_3_SetMaterial(material, &in) == D3D_OK);
    memset(&out, 0, sizeof out);
    CHECK(d3dMaterial2_4_GetMaterial(material, &out) == D3D_OK);
    CHECK(memcmp(&in, &out, sizeof in) == 0);

    // Null objects and addresses are refused before the type is looked at.
    auto* not_viewport = reinterpret_cast<D3DVIEWPORT2OBJ*>(material);
    auto* not_material = reinterpret_cast<D3DMATERIAL2OBJ*>(viewport);
    CHECK(d3dViewPort2_16_GetViewport2(nullptr, &got) == E_INVALIDARG);
    CHECK(d3dViewPort2_17_SetViewport2(nullptr, &set) == E_INVALIDARG);
    CHECK(d3dViewPort2_2_Release(nullptr) == E_INVALIDARG);
    CHECK(d3dViewPort2_16_GetViewport2(viewport, nullptr) == E_INVALIDARG);
    // The null pointer wins over the wrong type: a null address gives E_INVALIDARG even for a
    // material passed as a viewport.
    CHECK(d3dViewPort2_17_SetViewport2(not_viewport, nullptr) == E_INVALIDARG);
    CHECK(d3dViewPort2_16_GetViewport2(not_viewport, &got) == DDERR_INVALIDOBJECT);
    CHECK(d3dViewPort2_17_SetViewport2(not_viewport, &set) == DDERR_INVALIDOBJECT);
    CHECK(d3dViewPort2_2_Release(not_viewport) == DDERR_INVALIDOBJECT);
    DWORD handle = 0;
    CHECK(d3dMaterial2_3_SetMaterial(material, nullptr) == E_INVALIDARG);
    CHECK(d3dMaterial2_4_GetMaterial(nullptr, &out) == E_INVALIDARG);
    CHECK(d3dMaterial2_5_GetHandle(material, nullptr, nullptr) == E_INVALIDARG);
    // GetHandle on a wrong object with a null output is likewise refused as an argument error
    // first.
    CHECK(d3dMaterial2_5_GetHandle(not_material, nullptr, nullptr) == E_INVALIDARG);
    CHECK(d3dMaterial2_2_Release(nullptr) == E_INVALIDARG);
    CHECK(d3dMaterial2_3_SetMaterial(not_material, &in) == DDERR_INVALIDOBJECT);
    CHECK(d3dMaterial2_4_GetMaterial(not_material, &out) == DDERR_INVALIDOBJECT);
    CHECK(d3dMaterial2_5_GetHandle(not_material, nullptr, &handle) == DDERR_INVALIDOBJECT);
    CHECK(d3dMaterial2_2_Release(not_material) == DDERR_INVALIDOBJECT);
    // A refused GetHandle writes nothing to the output.
    CHECK(handle == 0);

    // A material's handle is its address; two materials, two handles.
    D3DMATERIAL2OBJ* other = new_material(d);
    DWORD other_handle = 0;
    // The device argument, here an arbitrary 0x77, is not examined. The handle is the material's
    // address cut to 32 bits by operand().
    CHECK(d3dMaterial2_5_GetHandle(material, reinterpret_cast<void*>(0x77), &handle) == D3D_OK);
    CHECK(d3dMaterial2_5_GetHandle(other, nullptr, &other_handle) == D3D_OK);
    CHECK(handle == operand(material));
    CHECK(other_handle == operand(other));
    CHECK(d3dMaterial2_2_Release(other) == D3D_OK);
    CHECK(d3dMaterial2_2_Release(material) == D3D_OK);
    CHECK(d3dViewPort2_2_Release(viewport) == D3D_OK);
}

// The callback cancels at once, yet five formats arrive. A null callback gives E_INVALIDARG.
TEST_CASE("EnumTextureFormats offers all five formats whatever the callback answers") {
    Device d;
    offered_formats.clear();
    CHECK(d3dDevice2_9_EnumTextureFormats(d.device, reinterpret_cast<void*>(record_format), &offered_formats) ==
          D3D_OK);
    REQUIRE(offered_formats.size() == 5);
    CHECK(d3dDevice2_9_EnumTextureFormats(d.device, nullptr, nullptr) == E_INVALIDARG);
    struct Format {
        DWORD flags, bits, r, g, b, a;
    } expected[5] = {
        {0x60, 8, 0, 0, 0, 0},
        {0x40, 8, 0xE0, 0x1C, 0x03, 0},
        {0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000},
        {0x40, 16, 0xF800, 0x07E0, 0x001F, 0},
        {0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000},
    };
    for (int i = 0; i < 5; i++) {
        CAPTURE(i);
        const DDSURFACEDESC& got = offered_formats[i];
        DDSURFACEDESC want;
        memset(&want, 0, sizeof want);
        want.dwSize = 108;
        want.dwFlags = 0x1001;
        want.ddsCaps.dwCaps = 0x1000;
        want.ddpfPixelFormat = {32, expected[i].flags, 0, expected[i].bits, expected[i].r, expected[i].g,
                                expected[i].b, expected[i].a};
        // The whole description is compared byte for byte, so every field not set in `want` must
        // be zero in what the guest got.
        CHECK(memcmp(&got, &want, sizeof want) == 0);
    }
}

// INSCENE is -1 inside a scene and 0 outside. Neither call checks the current state: EndScene with
// no scene open and a second BeginScene both succeed.
TEST_CASE("scenes: BeginScene and EndScene set the flag, unchecked") {
    Device d;
    OGL::INSCENE = 0;
    CHECK(d3dDevice2_11_EndScene(d.device) == D3D_OK);
    CHECK(OGL::INSCENE == 0);
    CHECK(d3dDevice2_10_BeginScene(d.device) == D3D_OK);
    CHECK(OGL::INSCENE == -1);
    CHECK(d3dDevice2_10_BeginScene(d.device) == D3D_OK);
    CHECK(OGL::INSCENE == -1);
    CHECK(d3dDevice2_11_EndScene(d.device) == D3D_OK);
    CHECK(OGL::INSCENE == 0);
}

// The names span values both below and above 255 and leave gaps (0 to 2, 4 to 6 and so on), so the
// release must walk the whole table and skip dead slots.
TEST_CASE("a device's Release deletes every live texture, large names included, and ends 3D operation") {
    Device d;
    D3DVIEWPORT2OBJ* viewport = new_viewport(d);
    REQUIRE(d3dDevice2_13_SetCurrentViewport(d.device, viewport) == D3D_OK);
    const uint32_t names[] = {3, 7, 255, 256, 1000};
    for (uint32_t name : names) {
        GLTEXTURES.make_room_for(name);
        GLTEXTURES[name] = 1;
    }
    OGL::LASTBIND = 7;
    DDSURFACE* surface = d.target;
    surface->texture = 7;  // a surface keeps its name
    // The log keeps only CMD_DELETETEXTURES commands, one per live name.
    CommandLog log({CMD_DELETETEXTURES}, {CMD_DELETETEXTURES});
    std::string printed = capture_stdout([&] { CHECK(d3dDevice2_2_Release(d.device) == D3D_OK); });
    // free(nullptr) does nothing, so ~Device leaves the released device alone.
    d.device = nullptr;
    // Any name found dead would have printed a message, so empty output shows that all five were
    // live.
    CHECK(printed.empty());  // every name was live: no clean-up message
    REQUIRE(log.count(CMD_DELETETEXTURES) == 5);
    for (size_t i = 0; i < 5; i++) {
        // Each delete names one texture (P1 is 1), and the deletes come in ascending name order,
        // matching `names`.
        CHECK(log.commands[i].P1 == 1);
        CHECK(log.commands[i].name == names[i]);
    }
    // Every slot up to the table's size, including the gaps between names, must be zero
    // afterwards.
    for (uint32_t name = 0; name < GLTEXTURES.size(); name++) REQUIRE(GLTEXTURES[name] == 0);
    CHECK(OGL::LASTBIND == 0);
    CHECK(CURRDEVICE == nullptr);
    // The release deletes the GL texture but leaves the surface's own field at 7.
    CHECK(surface->texture == 7);
    // The field is set to -1 before ~Device releases the target.
    surface->texture = -1;
    free(viewport);
}
