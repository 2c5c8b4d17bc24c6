// DrawPrimitive: its refusals, the upload before drawing, the command it posts, the shapes
// that end the program, fans that never read past the guest's array, the colour cache, and
// no allocation. The GL calls themselves are checked end to end with recorded GL traces.
#include <doctest/doctest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "tests/d3d/d3d_fixture.h"
#include "tests/render/child.h"
#include "tests/unit/alloc_count.h"

namespace {

// Sets x and y, z 0, rhw 1 and the given colour, with a fixed specular and texture coordinates
// 0.5, 0.5.
D3DTLVERTEX vertex(float x, float y, D3DCOLOR colour) {
    return D3DTLVERTEX{x, y, 0.0f, 1.0f, colour, 0xFF000000, 0.5f, 0.5f};
}

// Vertices that end exactly where readable memory ends.
class VerticesAtPageEnd {
public:
    // Maps two pages, makes the second inaccessible and places the vertices so the last one ends
    // at the boundary, which makes any read one element past the array fault. count *
    // sizeof(D3DTLVERTEX) must fit in a page: with 32-byte vertices and count 3, first sits at
    // page - 96. Each vertex gets colour 0xFF000000 + its index, so MT_LASTCOLOR tells which
    // vertex was emitted last.
    explicit VerticesAtPageEnd(size_t count) : page_(size_t(sysconf(_SC_PAGESIZE))) {
        block_ = static_cast<uint8_t*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        REQUIRE(block_ != MAP_FAILED);
        REQUIRE(mprotect(block_ + page_, page_, PROT_NONE) == 0);
        first = reinterpret_cast<D3DTLVERTEX*>(block_ + page_ - count * sizeof(D3DTLVERTEX));
        for (size_t i = 0; i < count; i++) first[i] = vertex(float(i), float(i), 0xFF000000u + uint32_t(i));
    }
    // Unmaps both pages, the protected one included.
    ~VerticesAtPageEnd() { munmap(block_, 2 * page_); }
    D3DTLVERTEX* first;

private:
    size_t page_;
    uint8_t* block_;
};

}  // namespace

TEST_CASE("DrawPrimitive refuses what it cannot draw, in order, and posts nothing then") {
    Device d;
    CommandLog log({CMD_DRAWPRIMITIVES, CMD_UPDATETEXTURE16});
    D3DTLVERTEX v[3] = {vertex(0, 0, 1), vertex(1, 0, 2), vertex(0, 1, 3)};
    // Each row breaks one rule: a wrong object type or null device, null vertices, or a count of
    // 0x10000, one past what the 16 count bits of P1 hold. The others are a vertex type of 0, or a
    // primitive of 0, 7 or 0x106, which is refused although its low byte is 6. A count of 0
    // succeeds and draws nothing.
    struct Case {
        D3DDEVICE2OBJ* device;
        DWORD primitive, vertex_type;
        const void* vertices;
        DWORD count;
        HRESULT result;
    } cases[] = {
        {reinterpret_cast<D3DDEVICE2OBJ*>(d.target), 6, 1, v, 3, DDERR_INVALIDOBJECT},
        {nullptr, 6, 1, v, 3, DDERR_INVALIDOBJECT},
        {d.device, 6, 1, nullptr, 3, E_INVALIDARG},
        {d.device, 6, 1, v, 0x10000, E_INVALIDARG},
        {d.device, 6, 0, v, 3, E_INVALIDARG},
        {d.device, 0, 1, v, 3, E_INVALIDARG},
        {d.device, 7, 1, v, 3, E_INVALIDARG},  // no D3DPRIMITIVETYPE 7
        {d.device, 0x106, 1, v, 3, E_INVALIDARG},
        {d.device, 6, 3, v, 0, D3D_OK},  // nothing to draw
    };
    for (const Case& c : cases) {
        CAPTURE(c.primitive);
        CAPTURE(c.count);
        CHECK(d3dDevice2_29_DrawPrimitive(c.device, c.primitive, c.vertex_type, c.vertices, c.count, 0) == c.result);
    }
    // The log records draw and upload commands, so neither the refusals nor the empty draw posted
    // any.
    CHECK(log.commands.empty());
}

TEST_CASE("DrawPrimitive uploads the device's changed texture, then posts the vertices by address") {
    Device d;
    DDSURFACE* texture;
    {
        // Recording the name command keeps make_surface from running it.
        CommandLog names({CMD_GENTEXTURES});
        texture = make_surface(32, 32, 16);
    }
    CommandLog log({CMD_DRAWPRIMITIVES, CMD_UPDATETEXTURE16, CMD_BINDTEXTURE});
    D3DTLVERTEX v[3] = {vertex(0, 0, 1), vertex(1, 0, 2), vertex(0, 1, 3)};
    CHECK(d3dDevice2_29_DrawPrimitive(d.device, 6, 1, v, 3, 0x1F) == D3D_OK);
    REQUIRE(log.commands.size() == 1);
    CHECK(log.commands[0].opcode == CMD_DRAWPRIMITIVES);
    // P1 packs the primitive in bits 0-7, the vertex type in bits 8-15 and the count in bits
    // 16-31: 6 | 1 << 8 | 3 << 16 is 0x30106. The flags, 0x1F, are not posted.
    CHECK(log.commands[0].P1 == (6u | 1u << 8 | 3u << 16));
    // The vertices go by address and are not copied into the command.
    CHECK(log.commands[0].P2 == operand(v));
    CHECK(d3dDevice2_29_DrawPrimitive(d.device, 2, 0x1234, v, 0xFFFF, 0) == D3D_OK);
    // Only the low byte of the vertex type survives, so 0x1234 is posted as 0x34; 0xFFFF is the
    // largest count that fits.
    CHECK(log.commands[1].P1 == (2u | 0x34u << 8 | 0xFFFFu << 16));

    log.commands.clear();
    d.device->texture = texture;
    texture->dirty = 1;
    CHECK(d3dDevice2_29_DrawPrimitive(d.device, 1, 1, v, 3, 0) == D3D_OK);
    // The dirty texture is uploaded first, and no bind command is posted.
    REQUIRE(log.opcodes() == std::vector<int8_t>{CMD_UPDATETEXTURE16, CMD_DRAWPRIMITIVES});  // no bind
    CHECK(log.commands[0].P1 == operand(texture));
    // The upload clears dirty, so the next draw uploads nothing.
    CHECK(texture->dirty == 0);
    CHECK(d3dDevice2_29_DrawPrimitive(d.device, 1, 1, v, 3, 0) == D3D_OK);
    CHECK(log.count(CMD_UPDATETEXTURE16) == 1);
    // A count of 0 still uploads.
    texture->dirty = 1;
    // The upload still happens, but no draw is posted, so the draw count stays at 2.
    CHECK(d3dDevice2_29_DrawPrimitive(d.device, 1, 1, v, 0, 0) == D3D_OK);
    CHECK(log.count(CMD_UPDATETEXTURE16) == 2);
    CHECK(log.count(CMD_DRAWPRIMITIVES) == 2);
    d.device->texture = nullptr;
    ddSurface_2_Release(texture);
}

TEST_CASE("line strips, triangle lists and triangle strips end the program while drawing") {
    for (DWORD primitive : {3u, 4u, 5u}) {
        CAPTURE(primitive);
        // A status of 1 with no output means the draw ended the program; a draw that returns exits
        // with 98 or 99 instead.
        ChildResult r = run_in_child([&] {
            Device d;
            D3DTLVERTEX v[3] = {vertex(0, 0, 1), vertex(1, 0, 2), vertex(0, 1, 3)};
            if (d3dDevice2_29_DrawPrimitive(d.device, primitive, 1, v, 3, 0) == D3D_OK) _exit(98);
            _exit(99);
        });
        CHECK(r.status == 1);
        CHECK(r.output.empty());
    }
}

TEST_CASE("fans read three vertices at most and none of a shorter array, lists read each once") {
    // Each case gets its own page-end array, so any read past count faults. MT_LASTCOLOR is preset
    // to a value no vertex has, so it shows which vertex was emitted last, or that none was.
    struct Case {
        DWORD primitive;
        size_t count;
        int32_t last_colour;  // MT_LASTCOLOR afterwards
    } cases[] = {
        {6, 1, 0x12345678},  // too short to be a triangle: nothing drawn, nothing read
        {6, 2, 0x12345678},
        {6, 3, int32_t(0xFF000001)},  // P, R, Q: Q is emitted last
        {6, 5, int32_t(0xFF000001)},  // only the first three
        {1, 4, int32_t(0xFF000000)},  // reverse order: vertex 0 last
        {2, 1, int32_t(0xFF000000)},
    };
    // One device serves every case.
    Device d;
    for (const Case& c : cases) {
        CAPTURE(c.primitive);
        CAPTURE(c.count);
        VerticesAtPageEnd vertices(c.count);
        MT_LASTCOLOR = 0x12345678;
        CHECK(d3dDevice2_29_DrawPrimitive(d.device, c.primitive, 1, vertices.first, DWORD(c.count), 0) == D3D_OK);
        CHECK(MT_LASTCOLOR == c.last_colour);
    }
}

TEST_CASE("drawing allocates nothing") {
    Device d;
    D3DTLVERTEX fan[3] = {vertex(0, 0, 0xFF102030), vertex(10, 0, 0x80FF0000), vertex(0, 10, 0x00FFFFFF)};
    D3DTLVERTEX points[4] = {vertex(1, 1, 1), vertex(2, 2, 2), vertex(3, 3, 3), vertex(4, 4, 4)};
    OGL::FOG = OGL::BLEND = OGL::ISDUST = -1;
    d3dDevice2_29_DrawPrimitive(d.device, 6, 1, fan, 3, 0);
    // One draw runs before counting starts, so anything set up on first use is not counted.
    START_COUNTING_ALLOCATIONS();
    // 500 rounds, each drawing a fan, a point list and a line list.
    for (int i = 0; i < 500; i++) {
        d3dDevice2_29_DrawPrimitive(d.device, 6, 1, fan, 3, 0);
        d3dDevice2_29_DrawPrimitive(d.device, 1, 1, points, 4, 0);
        d3dDevice2_29_DrawPrimitive(d.device, 2, 1, points, 4, 0);
    }
    CHECK(STOP_COUNTING_ALLOCATIONS() == 0);
}
