// The Direct3D object: EnumDevices, the creation of devices, viewports and materials, lights.
#include <doctest/doctest.h>
#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/d3d/d3d_fixture.h"

namespace {

// One record per callback invocation. The two texts become std::string copies and the hardware
// descriptor is copied byte for byte while the callback runs, so the checks afterwards read what
// the callback saw and not whatever the pointers hold later.
struct EnumDevicesCall {
    const GUID* guid;
    std::string description, name;
    D3DDEVICEDESC* hardware;
    D3DDEVICEDESC* software;
    void* context;
    std::vector<uint8_t> bytes;  // the description as the callback saw it
};
// A global because the callback takes no capture; each test that records into it clears it first.
std::vector<EnumDevicesCall> enum_devices_calls;

HRESULT GUESTCALLBACK record_device(const GUID* guid, char* description, char* name, D3DDEVICEDESC* hardware,
                                    D3DDEVICEDESC* software, void* context) {
    // Reads sizeof(D3DDEVICEDESC) bytes through hardware, so the callback needs a non-null
    // descriptor at least that large.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(hardware);
    enum_devices_calls.push_back({guid, description, name, hardware, software, context,
                                  std::vector<uint8_t>(bytes, bytes + sizeof(D3DDEVICEDESC))});
    return 0;  // D3DENUMRET_CANCEL: asks to stop
}

// memcpy reads four bytes in host byte order from any offset, with no aligned or typed access;
// offset + 4 must not exceed bytes.size().
uint32_t word_at(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value;
    memcpy(&value, bytes.data() + offset, 4);
    return value;
}

}  // namespace

TEST_CASE("EnumDevices offers one device, once, with its description and texts") {
    Device d;
    enum_devices_calls.clear();
    int context;
    // The callback asks to stop after the first device, yet the call still reports D3D_OK.
    CHECK(iDirect3D2_3_EnumDevices(d.d3d, reinterpret_cast<void*>(record_device), &context) == D3D_OK);
    REQUIRE(enum_devices_calls.size() == 1);
    // A null callback is refused with E_INVALIDARG.
    CHECK(iDirect3D2_3_EnumDevices(d.d3d, nullptr, &context) == E_INVALIDARG);
    const EnumDevicesCall& call = enum_devices_calls[0];
    // The GUID is compared by address, so it must be the very entry in row 28; the next check pins
    // that row's name, so a reordered table fails here.
    CHECK(call.guid == &MYGUIDS[28].guid);
    CHECK(strcmp(MYGUIDS[28].name, "IID_IDirect3DDevice2") == 0);
    CHECK(call.description == "Direct3D driver compatible emulation by Quenby");
    CHECK(call.name == "Quenby Larkspine OpenGL compatible HAL D3D device");
    // Both descriptor pointers are the same, so call.bytes stands for the software caps too.
    CHECK(call.hardware == call.software);
    CHECK(call.context == &context);

    // Every non-zero field by its offset in the 252 bytes; all other bytes are zero.
    struct Field {
        size_t offset;
        uint32_t value;
    };
    // Each entry writes one 4-byte word into the expected image.
    std::vector<Field> fields = {
        {0, 252},           {4, 0xFFFFFFFF},  {8, 2},           {12, 0xFFFFFFFF},  // size, flags, RGB, devcaps
        {20, 1},            {24, 0xFFFFFFFF},                                        // transform caps, clipping
        {28, 16},           {32, 0xFFFFFFFF}, {36, 1},          {40, 8},           // lighting
        {156, 0xF00},       {160, 0xF00},     {168, 0xFFFF},                        // depths, vertex count
        {172, 32},          {176, 32},        {180, 8192},      {184, 8192},       // texture sizes
        {192, 32},          {200, 32},                                             // stipple maxima
        {204, 256},         {208, 1},         {212, 16},                            // repeat, aspect, anisotropy
        {248, 4 | 4 << 16},                                                        // blend stages, textures
    };
    // The same 14 words go in at both bases. The block at 44 covers bytes 44 to 99 and the block
    // at 100 covers 100 to 155, ending right before offset 156 in the table; its first word, 56,
    // equals the block's own length, 14 × 4.
    for (size_t caps : {size_t(44), size_t(100)}) {  // line and triangle caps
        const uint32_t values[14] = {56,         0xFFFFFFEF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                     0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                                     0x43,       0xFFFFFFFD, 32,         32};
        for (size_t i = 0; i < 14; i++) fields.push_back({caps + 4 * i, values[i]});
    }
    // expected starts all zero and is then overlaid with the table, so any stray non-zero byte in
    // the descriptor fails a check.
    std::vector<uint8_t> expected(252, 0);
    for (const Field& f : fields) memcpy(expected.data() + f.offset, &f.value, 4);
    // 63 word comparisons; CAPTURE names the offset of any mismatch.
    for (size_t offset = 0; offset < 252; offset += 4) {
        CAPTURE(offset);
        CHECK(word_at(call.bytes, offset) == word_at(expected, offset));
    }
}

TEST_CASE("CreateMaterial and CreateViewport: result address first, then the object's type") {
    Device d;
    using Create = HRESULT(GUESTCALL*)(IDIRECT3D2OBJ*, void**, void*);
    // Pairs each creation method with the function table, type tag and object size its result must
    // carry.
    struct Kind {
        Create create;
        void** table;
        uint32_t type;
        size_t size;
    } kinds[] = {
        {IDirect3D2_5_CreateMaterial, D3DMATERIAL2_FUNCS, TYPE_ID3DMATERIAL2, sizeof(D3DMATERIAL2OBJ)},
        {IDirect3D2_6_CreateViewport, D3DVIEWPORT2_FUNCS, TYPE_VIEWPORT, sizeof(D3DVIEWPORT2OBJ)},
    };
    // A real header with the wrong type tag, so the calls below show that the type is checked and
    // not only the pointer.
    DDHEADER not_direct3d = {nullptr, TYPE_D3DDEVICE2};
    for (const Kind& kind : kinds) {
        CAPTURE(kind.type);
        // As these calls show, a null result address gives E_INVALIDARG even with a wrong object.
        // Only with a valid address does the object check answer DDERR_INVALIDOBJECT, for a wrong
        // type and for null alike.
        CHECK(kind.create(d.d3d, nullptr, nullptr) == E_INVALIDARG);
        CHECK(kind.create(reinterpret_cast<IDIRECT3D2OBJ*>(&not_direct3d), nullptr, nullptr) == E_INVALIDARG);
        // The sentinel shows that a refused call leaves *result as it was.
        void* untouched = reinterpret_cast<void*>(0x1234);
        CHECK(kind.create(reinterpret_cast<IDIRECT3D2OBJ*>(&not_direct3d), &untouched, nullptr) ==
              DDERR_INVALIDOBJECT);
        CHECK(kind.create(nullptr, &untouched, nullptr) == DDERR_INVALIDOBJECT);
        CHECK(untouched == reinterpret_cast<void*>(0x1234));

        void *first = nullptr, *second = nullptr;
        REQUIRE(kind.create(d.d3d, &first, nullptr) == D3D_OK);
        REQUIRE(kind.create(d.d3d, &second, nullptr) == D3D_OK);
        // Each call allocates a separate object.
        CHECK(first != second);
        const DDHEADER* header = static_cast<const DDHEADER*>(first);
        CHECK(header->funcs == kind.table);
        CHECK(header->type == kind.type);
        // data skips the header, and kind.size - 8 bytes from there must all be zero, so every
        // field after the header starts cleared.
        const uint8_t* data = static_cast<const uint8_t*>(first) + sizeof(DDHEADER);
        CHECK(std::vector<uint8_t>(data, data + kind.size - 8) == std::vector<uint8_t>(kind.size - 8, 0));
        // The objects are released with free, not through a Release method.
        free(first);
        free(second);
    }
}

TEST_CASE("CreateLight always fails and creates nothing") {
    Device d;
    void* untouched = reinterpret_cast<void*>(0x1234);
    // With or without a result address the answer is E_INVALIDARG, and the sentinel is left alone.
    CHECK(IDirect3D2_4_CreateLight(d.d3d, &untouched, nullptr) == E_INVALIDARG);
    CHECK(IDirect3D2_4_CreateLight(d.d3d, nullptr, nullptr) == E_INVALIDARG);
    CHECK(untouched == reinterpret_cast<void*>(0x1234));
}

TEST_CASE("CreateDevice: the GUID, then the surface, then the kind of device") {
    Device d;
    DDPALETTE palette;
    memset(&palette, 0, sizeof palette);
    palette.header.type = TYPE_DDPALETTE;
    // Flipping the low bit of the last Data4 byte gives a GUID one bit away from a known one; the
    // rows below treat it as unrecognised.
    GUID unknown = MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid;
    unknown.Data4[7] ^= 1;
    // Row 22 is used by index; the REQUIRE stops the test if that row names anything else.
    const GUID* hal = &MYGUIDS[22].guid;
    REQUIRE(strcmp(MYGUIDS[22].name, "IID_IDirect3DHALDevice") == 0);
    // As the rows show, a null surface or a non-surface gives E_INVALIDARG whatever the GUID; the
    // palette is told apart from a surface only by its header type. With the valid target, a null
    // or unrecognised GUID gives DDERR_INVALIDOBJECT, and a recognised but unsupported one (HAL,
    // ramp, DirectDraw2) gives E_NOINTERFACE.
    struct Case {
        const GUID* guid;
        void* surface;
        HRESULT result;
    } cases[] = {
        {nullptr, d.target, DDERR_INVALIDOBJECT},
        {nullptr, nullptr, E_INVALIDARG},
        {&unknown, d.target, DDERR_INVALIDOBJECT},
        {&unknown, &palette, E_INVALIDARG},
        {&MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid, nullptr, E_INVALIDARG},
        {&MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid, &palette, E_INVALIDARG},
        {hal, d.target, E_NOINTERFACE},
        {hal, nullptr, E_INVALIDARG},
        {&MYGUIDS[20].guid, d.target, E_NOINTERFACE},  // IID_IDirect3DRampDevice
        {&MYGUIDS[GUIDX_IID_IDirectDraw2].guid, d.target, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        // -2 marks a null GUID in the failure output.
        CAPTURE(c.guid ? FINDGUID(c.guid) : -2);
        void* untouched = reinterpret_cast<void*>(0x1234);
        // Every refusal must leave *device at the sentinel.
        CHECK(iDirect3D2_8_CreateDevice(d.d3d, c.guid, static_cast<DDSURFACE*>(c.surface), &untouched) == c.result);
        CHECK(untouched == reinterpret_cast<void*>(0x1234));
    }

    // Both accepted identifiers make a new device each time; this is not examined.
    for (int row : {int(GUIDX_IID_IDirect3D2), GUIDX_IID_IDirect3DDevice2}) {
        void *first = nullptr, *second = nullptr;
        // The first call passes a null Direct3D object and still succeeds.
        REQUIRE(iDirect3D2_8_CreateDevice(nullptr, &MYGUIDS[row].guid, d.target, &first) == D3D_OK);
        REQUIRE(iDirect3D2_8_CreateDevice(d.d3d, &MYGUIDS[row].guid, d.target, &second) == D3D_OK);
        CHECK(first != second);
        // These checks fix a new device's starting state: bound to the surface it was made for,
        // with no viewport or texture, blend factors ONE and ZERO, and fog off.
        const D3DDEVICE2OBJ* device = static_cast<const D3DDEVICE2OBJ*>(first);
        CHECK(device->header.funcs == D3DDEVICE2_FUNCS);
        CHECK(device->header.type == TYPE_D3DDEVICE2);
        CHECK(device->target == d.target);
        CHECK(device->viewport == nullptr);
        CHECK(device->texture == nullptr);
        CHECK(device->srcblend == 1);  // GL_ONE
        CHECK(device->dstblend == 0);  // GL_ZERO
        CHECK(device->fog == 0);
        free(first);
        free(second);
    }
}

TEST_CASE("the Direct3D object's Release frees it, whatever it is") {
    void* object = nullptr;
    // QueryInterface on the DirectDraw object yields the Direct3D object that Release then takes.
    REQUIRE(IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[GUIDX_IID_IDirect3D].guid, &object) == S_OK);
    CHECK(iDirect3D2_2_Release(static_cast<IDIRECT3D2OBJ*>(object)) == D3D_OK);
    // Releasing a null pointer also reports D3D_OK.
    CHECK(iDirect3D2_2_Release(nullptr) == D3D_OK);
}
