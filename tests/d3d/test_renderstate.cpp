// SetRenderState: the commands each state posts, the blend factors with the texel alpha, the
// device's fog flag, the fog colour, the texture handle steps with dust detection, the states
// that end the program, and no allocation.
#include <doctest/doctest.h>
#include <string.h>

#include <string>
#include <vector>

#include "kernels/texhash.h"
#include "tests/d3d/d3d_fixture.h"
#include "tests/render/child.h"
#include "tests/unit/alloc_count.h"
#include "tests/unit/capture.h"

namespace {

// A command as a test expects it; only the operands its opcode carries are compared.
struct Expected {
    // For an opcode that does not use them, P1 to P3 may hold anything.
    int8_t opcode;
    uint32_t P1, P2, P3;
};

// Every command SetRenderState may post, recorded instead of run.
const std::vector<int8_t> STATE_OPCODES = {CMD_ENABLE,        CMD_DISABLE,     CMD_SHADEMODEL, CMD_HINT,
                                           CMD_TEXENVI,       CMD_FOGI,        CMD_FOGFV,      CMD_BLENDFUNC,
                                           CMD_TEXPARAMETERI, CMD_BINDTEXTURE, CMD_UPDATETEXTURE16,
                                           CMD_UPDATETEXTURE8};

// Builds the table name followed by only the operands the opcode's entry marks as used, for
// example " P1=0xb71" for a P1 of 0x0B71. Unused operands therefore never cause a mismatch; %#x
// prints 0 as a plain "0".
std::string describe(const LoggedCommand& c) {
    const uint8_t used = CMDTABLE[c.opcode].operands;
    std::string text = CMDTABLE[c.opcode].name;
    char buf[64];
    if (used & USES_P1) snprintf(buf, sizeof buf, " P1=%#x", c.P1), text += buf;
    if (used & USES_P2) snprintf(buf, sizeof buf, " P2=%#x", c.P2), text += buf;
    if (used & USES_P3) snprintf(buf, sizeof buf, " P3=%#x", c.P3), text += buf;
    return text;
}

std::vector<std::string> describe_all(const std::vector<LoggedCommand>& commands) {
    std::vector<std::string> out;
    for (const LoggedCommand& c : commands) out.push_back(describe(c));
    return out;
}

// Turns expectations into the same text as logged commands, so a failed comparison prints both
// lists readably; the fields after P3 are zero because describe ignores them.
std::vector<std::string> expect(const std::vector<Expected>& expected) {
    std::vector<std::string> out;
    for (const Expected& e : expected) out.push_back(describe({e.opcode, e.P1, e.P2, e.P3, 0, {0, 0, 0, 0}}));
    return out;
}

// Pixels whose hash is the given one: zeros, then a last pair that steers both words.
void give_hash(DDSURFACE* surface, uint64_t hash) {
    // The hash runs over pitch * height bytes, row padding included.
    const size_t size = size_t(surface->pitch) * surface->height;
    memset(surface->pixels, 0, size);
    uint32_t lo = 0, hi = 0;
    // One step per 8-byte pair over every pair but the last, all zero. A 32 by 4 surface at pitch
    // 64 has 256 bytes, giving 31 steps. The scheme counts on size being a multiple of 8.
    for (size_t i = 0; i + 16 <= size; i += 8) kernels::texture_hash_step(lo, hi, 0, 0);
    const uint32_t want_lo = uint32_t(hash), want_hi = uint32_t(hash >> 32);
    // The last pair is worked back from the wanted words and the running state; the REQUIRE
    // confirms that texture_hash returns the wanted value.
    const uint32_t a = want_lo - 0x55555555u, b = want_hi + 0x55555556u;
    const uint32_t pair[2] = {((a >> 3) | (a << 29)) - lo, ((b << 1) | (b >> 31)) - hi};
    memcpy(surface->pixels + size - 8, pair, 8);
    REQUIRE(kernels::texture_hash(surface->pixels, size) == hash);
}

}  // namespace

TEST_CASE("each translated state posts its command, the others post nothing and succeed") {
    // A case lists, in order, the commands one state and value must post.
    struct Case {
        DWORD state, value;
        std::vector<Expected> commands;
    };
    // As the rows show, state 7 disables for 0, enables for 1 and all ones, and posts nothing for
    // 2 and 3. State 21 maps 1, 3 and 5 to one mode, 2, 4 and 6 to another, 7 to a third, and 0, 8
    // and large values to nothing. State 27 turned on posts two enables; turned off, it posts the
    // same two as disables in reverse order.
    const std::vector<Case> cases = {
        {4, 1, {{CMD_HINT, 0, 0x0C50, 0x1102}}},
        {4, 0, {{CMD_HINT, 0, 0x0C50, 0x1101}}},
        {7, 0, {{CMD_DISABLE, 0x0B71, 0, 0}}},
        {7, 1, {{CMD_ENABLE, 0x0B71, 0, 0}}},
        {7, 0xFFFFFFFF, {{CMD_ENABLE, 0x0B71, 0, 0}}},
        {7, 2, {}},  // D3DZB_USEW
        {7, 3, {}},
        {9, 1, {{CMD_SHADEMODEL, 0x1D00, 0, 0}}},
        {9, 2, {{CMD_SHADEMODEL, 0x1D01, 0, 0}}},
        {9, 0, {{CMD_SHADEMODEL, 0x1D01, 0, 0}}},
        {14, 1, {{CMD_ENABLE, 0x0B72, 0, 0}}},  // the depth write mask
        {14, 0, {{CMD_DISABLE, 0x0B72, 0, 0}}},
        {17, 1, {{CMD_TEXPARAMETERI, 0x0DE1, 0x2800, 0x2601}}},
        {17, 0, {{CMD_TEXPARAMETERI, 0x0DE1, 0x2800, 0x2601}}},
        {18, 3, {{CMD_TEXPARAMETERI, 0x0DE1, 0x2801, 0x2601}}},
        {21, 1, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2101}}},
        {21, 3, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2101}}},
        {21, 5, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2101}}},
        {21, 2, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2100}}},
        {21, 4, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2100}}},
        {21, 6, {{CMD_TEXENVI, 0x2300, 0x2200, 0x2100}}},
        {21, 7, {{CMD_TEXENVI, 0x2300, 0x2200, 0x1E01}}},
        {21, 8, {}},  // D3DTBLEND_ADD
        {21, 0, {}},
        {21, 0x7FFFFFFF, {}},
        {26, 1, {{CMD_ENABLE, 0x0BD0, 0, 0}}},
        {26, 0, {{CMD_DISABLE, 0x0BD0, 0, 0}}},
        {27, 5, {{CMD_ENABLE, 0x0BC0, 0, 0}, {CMD_ENABLE, 0x0BE2, 0, 0}}},
        {27, 0, {{CMD_DISABLE, 0x0BE2, 0, 0}, {CMD_DISABLE, 0x0BC0, 0, 0}}},
        {33, 0, {}},
        {39, 1, {{CMD_ENABLE, 0x0B42, 0, 0}}},
        {39, 0, {{CMD_DISABLE, 0x0B42, 0, 0}}},
        {41, 0, {}},
        {50, 1, {}},
    };
    // Every state in this list must succeed and post nothing with the values 0, 1 and all ones;
    // 1000 and 0xFFFFFFFF lie past every listed state.
    std::vector<Case> ignored;
    for (DWORD state : {0u, 2u, 3u, 5u, 6u, 8u, 10u, 11u, 12u, 13u, 15u, 16u, 22u, 23u, 24u, 25u, 29u, 30u, 31u,
                        32u, 36u, 37u, 38u, 40u, 42u, 43u, 44u, 45u, 46u, 47u, 48u, 49u, 51u, 1000u, 0xFFFFFFFFu})
        for (DWORD value : {0u, 1u, 0xFFFFFFFFu}) ignored.push_back({state, value, {}});
    for (const std::vector<Case>* table : std::vector<const std::vector<Case>*>{&cases, &ignored}) {
        for (const Case& c : *table) {
            CAPTURE(c.state);
            CAPTURE(c.value);
            // A fresh device and log for each case keep one state's effect out of the next.
            Device d;
            CommandLog log(STATE_OPCODES);
            // The device is compared byte for byte afterwards, so none of these states may change
            // a device field.
            const D3DDEVICE2OBJ before = *d.device;
            const uint32_t qalpha = QALPHA[0];
            CHECK(d3dDevice2_23_SetRenderState(d.device, c.state, c.value) == D3D_OK);
            CHECK(describe_all(log.commands) == expect(c.commands));
            CHECK(memcmp(&before, d.device, sizeof before) == 0);
            CHECK(QALPHA[0] == qalpha);
            // OGL::BLEND must read -1 after state 27 with a non-zero value and 0 after every other
            // case.
            CHECK(OGL::BLEND == (c.state == 27 && c.value ? -1 : 0));
        }
    }
}

TEST_CASE("blend factors follow the map, and the texel alpha follows the source factor") {
    // Each case plays a sequence of SRCBLEND and DESTBLEND calls and gives the factors and texel
    // alpha expected at the end.
    struct Case {
        std::vector<std::pair<DWORD, DWORD>> states;  // (19 SRCBLEND or 20 DESTBLEND, value)
        uint32_t src, dst, qalpha;
    };
    // Values 12 and 13 set both factors, whichever state receives them. The alpha depends on which
    // state was set last, not only on the source factor: {20, 11} ends at 0xFF000000 but {19, 0}
    // at 0xF0000000, both leaving the source at ONE.
    const Case cases[] = {
        {{{19, 2}, {20, 1}}, 1, 0, 0xFF000000},  // ONE, ZERO
        {{{19, 5}, {20, 6}}, 0x0302, 0x0303, 0xF0000000},
        {{{20, 2}, {19, 1}}, 0, 1, 0xFF000000},  // ZERO leaves texels opaque
        {{{20, 2}, {19, 1}, {19, 2}}, 1, 1, 0xF0000000},
        {{{19, 12}}, 0x0302, 0x0302, 0xF0000000},
        {{{19, 13}}, 0x0303, 0x0303, 0xF0000000},
        {{{20, 12}}, 0x0302, 0x0302, 0xF0000000},
        {{{20, 13}}, 0x0303, 0x0303, 0xF0000000},
        {{{19, 3}, {20, 4}}, 0x0300, 0x0301, 0xF0000000},
        {{{19, 7}, {20, 8}}, 0x0304, 0x0305, 0xF0000000},
        {{{19, 9}, {20, 10}}, 0x0306, 0x0307, 0xF0000000},
        {{{19, 11}, {20, 11}}, 0x0308, 0x0308, 0xF0000000},
        {{{20, 11}}, 1, 0x0308, 0xFF000000},  // the source factor is still ONE
        // Values outside the map keep the factors; the alpha is judged from the source factor.
        {{{19, 0}}, 1, 0, 0xF0000000},
        {{{19, 1}, {19, 14}}, 0, 0, 0xFF000000},
        {{{19, 5}, {20, 0}}, 0x0302, 0, 0xF0000000},
        {{{20, 99}}, 1, 0, 0xFF000000},
    };
    for (const Case& c : cases) {
        Device d;
        CommandLog log(STATE_OPCODES);
        // Both alpha words start at a value no case expects, so each case shows that both are
        // written.
        QALPHA[0] = QALPHA[1] = 0x12000000;
        std::vector<std::string> expected;
        for (auto [state, value] : c.states) {
            CAPTURE(state);
            CAPTURE(value);
            CHECK(d3dDevice2_23_SetRenderState(d.device, state, value) == D3D_OK);
            // Every call posts exactly one BLENDFUNC, even for values outside the map.
            REQUIRE(log.commands.size() == expected.size() + 1);
            const LoggedCommand& posted = log.commands.back();
            // The expected command carries the device's stored pair after the call, so each post
            // mirrors the stored factors.
            expected.push_back(describe({CMD_BLENDFUNC, d.device->srcblend, d.device->dstblend, 0, 0, {0, 0, 0, 0}}));
            CHECK(describe(posted) == expected.back());
        }
        CHECK(d.device->srcblend == c.src);
        CHECK(d.device->dstblend == c.dst);
        CHECK(QALPHA[0] == c.qalpha);
        CHECK(QALPHA[1] == c.qalpha);
    }
}

TEST_CASE("fog: the device's flag and the screen's fog decide, the fog colour is also posted for the clear colour") {
    Device d;
    CommandLog log(STATE_OPCODES);
    // Turning off fog that is already off posts nothing.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 0) == D3D_OK);  // already off
    CHECK(log.commands.empty());
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 1) == D3D_OK);
    // The second TRUE, 7, finds the flag set and posts no second enable; the flag is stored as
    // 0xFF.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 7) == D3D_OK);
    CHECK(describe_all(log.commands) == expect({{CMD_ENABLE, 0x0B60, 0, 0}}));
    CHECK(d.device->fog == 0xFF);
    CHECK(OGL::FOG == -1);
    // A new screen mode switches GL fog off behind the device's back: TRUE turns it on again
    // (once), with the device's flag still set.
    OGL::FOG = 0;
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 1) == D3D_OK);
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 1) == D3D_OK);
    CHECK(describe_all(log.commands) == expect({{CMD_ENABLE, 0x0B60, 0, 0}, {CMD_ENABLE, 0x0B60, 0, 0}}));
    CHECK(OGL::FOG == -1);
    CHECK(d.device->fog == 0xFF);
    // FALSE posts the disable and clears the flag.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 28, 0) == D3D_OK);
    CHECK(describe(log.commands.back()) == describe({CMD_DISABLE, 0x0B60, 0, 0, 0, {0, 0, 0, 0}}));
    CHECK(d.device->fog == 0);

    log.commands.clear();
    // Each colour byte is divided by 255: 0xFF gives 1.0, 0x80 gives 128/255 and 0x00 gives 0. The
    // top byte, 0 here, becomes the fourth value.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 34, 0x00FF8000) == D3D_OK);
    CHECK(OGL::FOGR == 1.0f);
    CHECK(OGL::FOGG == 128.0f / 255.0f);
    CHECK(OGL::FOGB == 0.0f);
    REQUIRE(log.commands.size() == 1);
    CHECK(log.commands[0].opcode == CMD_FOGFV);
    CHECK(log.commands[0].P2 == 0x0B66);
    CHECK(log.commands[0].values[0] == 1.0f);
    CHECK(log.commands[0].values[1] == 128.0f / 255.0f);
    CHECK(log.commands[0].values[2] == 0.0f);
    CHECK(log.commands[0].values[3] == 0.0f);
    CHECK(d3dDevice2_23_SetRenderState(d.device, 34, 0x80000000) == D3D_OK);
    // A top byte of 0x80 gives 128/255 as the fourth value.
    CHECK(log.commands[1].values[3] == 128.0f / 255.0f);

    log.commands.clear();
    // State 35 with 0 prints a message, yet it succeeds and posts two fog parameters.
    std::string printed = capture_stdout([&] { CHECK(d3dDevice2_23_SetRenderState(d.device, 35, 0) == D3D_OK); });
    CHECK(printed == "especial fog mode?\n");
    CHECK(describe_all(log.commands) ==
          expect({{CMD_FOGI, 0, 0x0B65, 0x2601}, {CMD_FOGI, 0, 0x8450, 0x8451}}));
}

TEST_CASE("switching on stippled alpha, table fog or colour keys ends the program at once") {
    // Each case runs in a child process: status 1 with exactly the given stdout shows the program
    // ended inside SetRenderState, while _exit(99) marks a call that returned.
    struct Case {
        DWORD state, value;
        const char* output;
    } cases[] = {
        {33, 1, "Stippled alpha enabled!\n"},
        {35, 1, "enabled fog mode 1!!\n"},
        {35, 3, "enabled fog mode 3!!\n"},
        {41, 1, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.state);
        ChildResult r = run_in_child([&] {
            Device d;
            d3dDevice2_23_SetRenderState(d.device, c.state, c.value);
            _exit(99);
        });
        CHECK(r.status == 1);
        CHECK(r.output == c.output);
    }
}

TEST_CASE("the texture handle selects, uploads, binds and recognises the dust textures") {
    Device d;
    DDSURFACE* dust;
    DDSURFACE* plain;
    DDSURFACE* no_texture;
    {
        // Recording the name command keeps make_surface from running it; a fourth argument of 0
        // makes a surface with no texture.
        CommandLog names({CMD_GENTEXTURES});
        dust = make_surface(32, 4, 16);
        plain = make_surface(32, 4, 16);
        no_texture = make_surface(32, 4, 16, 0);
    }
    CommandLog log(STATE_OPCODES, {CMD_UPDATETEXTURE16});
    // The upload below needs a conversion buffer; it is made here and destroyed at the end.
    OGL::CONVBUFF = window::image_create(CONVBUFF_SIDE, CONVBUFF_SIDE, 32, 0);

    // Handle 0 binds no texture and keeps the device's texture.
    d.device->texture = plain;
    OGL::ISDUST = 1;
    // Handle 0 posts a bind with 0 as its second operand and clears the dust flag.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 1, 0) == D3D_OK);
    CHECK(OGL::ISDUST == 0);
    CHECK(d.device->texture == plain);
    CHECK(describe_all(log.commands) == expect({{CMD_BINDTEXTURE, 0x0DE1, 0, 0}}));

    // Anything but a surface is refused and changes nothing.
    log.commands.clear();
    OGL::ISDUST = 1;
    // The device's own address is not a surface.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 1, operand(d.device)) == E_INVALIDARG);
    CHECK(d.device->texture == plain);
    CHECK(OGL::ISDUST == 1);
    CHECK(log.commands.empty());

    // A surface without a texture is selected and bound, never uploaded.
    no_texture->dirty = 1;
    CHECK(d3dDevice2_23_SetRenderState(d.device, 1, operand(no_texture)) == D3D_OK);
    CHECK(d.device->texture == no_texture);
    CHECK(OGL::ISDUST == 0);
    // The bind carries the surface's address, not a GL name.
    CHECK(describe_all(log.commands) == expect({{CMD_BINDTEXTURE, 0x0DE1, operand(no_texture), 0}}));

    // A changed dust texture is uploaded (and hashed) before it is bound.
    log.commands.clear();
    // The pixels are set so the upload computes DUSTHASHES[6]; P2 packs the size as 32 | 4 << 16.
    give_hash(dust, DUSTHASHES[6]);
    dust->dirty = 1;
    CHECK(d3dDevice2_23_SetRenderState(d.device, 1, operand(dust)) == D3D_OK);
    CHECK(describe_all(log.commands) ==
          expect({{CMD_UPDATETEXTURE16, operand(dust), 32 | 4 << 16, operand(dust->pixels)},
                        {CMD_BINDTEXTURE, 0x0DE1, operand(dust), 0}}));
    CHECK(dust->texhash == DUSTHASHES[6]);
    CHECK(dust->dirty == 0);
    CHECK(OGL::ISDUST == 1);
    CHECK(d.device->texture == dust);

    // Unchanged: bound only. Every dust hash is recognised.
    for (uint64_t hash : DUSTHASHES) {
        log.commands.clear();
        // Recognition reads the stored texhash: with dirty clear only the bind is posted, and
        // every table entry still sets the flag.
        dust->texhash = hash;
        OGL::ISDUST = 0;
        CHECK(d3dDevice2_23_SetRenderState(d.device, 1, operand(dust)) == D3D_OK);
        CHECK(log.commands.size() == 1);
        CHECK(OGL::ISDUST == 1);
    }
    // Any other texture clears the flag.
    plain->texhash = DUSTHASHES[0] ^ 1;
    // A hash one bit off a dust hash is not recognised.
    CHECK(d3dDevice2_23_SetRenderState(d.device, 1, operand(plain)) == D3D_OK);
    CHECK(OGL::ISDUST == 0);

    window::image_destroy(OGL::CONVBUFF);
    OGL::CONVBUFF = nullptr;
    ddSurface_2_Release(dust);
    ddSurface_2_Release(plain);
    ddSurface_2_Release(no_texture);
}

TEST_CASE("setting render states allocates nothing") {
    Device d;
    CommandLog log(STATE_OPCODES);
    long allocations = -1;
    const DWORD states[][2] = {{4, 1},  {7, 1},  {9, 2},  {14, 0}, {17, 1}, {19, 5}, {20, 6},  {21, 2},
                               {26, 0}, {27, 1}, {28, 1}, {28, 0}, {34, 0x00808080}, {35, 0}, {39, 0}, {1, 0},
                               {50, 0}, {22, 1}};
    // Runs inside capture_stdout because state 35 prints; the warm-up round lets first-use setup
    // happen before counting starts.
    capture_stdout([&] {
        for (auto& s : states) d3dDevice2_23_SetRenderState(d.device, s[0], s[1]);  // warm up
        log.commands.clear();
        // Room for 100 rounds of 18 states at up to two commands each, 3600 entries, so the log's
        // own growth is not counted.
        log.commands.reserve(100 * sizeof states / sizeof states[0] * 2);
        START_COUNTING_ALLOCATIONS();
        for (int i = 0; i < 100; i++)
            for (auto& s : states) d3dDevice2_23_SetRenderState(d.device, s[0], s[1]);
        allocations = STOP_COUNTING_ALLOCATIONS();
    });
    CHECK(allocations == 0);
    // More than 1000 commands show that the states really posted while counting was on.
    CHECK(log.commands.size() > 1000);
}
