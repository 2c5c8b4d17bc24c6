// What the Direct3D unit tests share: a log of the render commands posted (optionally still
// executed by their real handlers), with the memory their operands point at copied while
// the command runs; surfaces and devices made through the guest's calls.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "Emulated/OpenGL/screen.h"
#include "Emulated/present.h"
#include "Emulated/ring.h"
#include "d3d/d3d.h"
#include "ddraw/ddraw.h"

struct LoggedCommand {
    int8_t opcode;
    uint32_t P1, P2, P3;
    uint32_t name;     // CMD_DELETETEXTURES: the first name at P2, read as it runs
    float values[4];   // CMD_FOGFV: the four floats at P3, read as it runs
};

class CommandLog {
public:
    // Records the given opcodes instead of running them; those also in `executed` run their
    // real handler after being recorded. CMD_GENTEXTURES, when recorded only, hands out
    // names from 7 on and marks them live, as the real handler would.
    CommandLog(const std::vector<int8_t>& recorded, const std::vector<int8_t>& executed = {}) {
        previous_ = instance();
        instance() = this;
        memcpy(saved_, CMDTABLE, sizeof saved_);
        for (int8_t opcode : recorded) CMDTABLE[opcode].execute = record;
        for (int8_t opcode : executed) execute_too_[opcode] = true;
    }
    ~CommandLog() {
        memcpy(CMDTABLE, saved_, sizeof saved_);
        instance() = previous_;
    }
    std::vector<LoggedCommand> commands;
    int32_t next_texture_name = 7;

    int count(int8_t opcode) const {
        int n = 0;
        for (const LoggedCommand& c : commands) n += c.opcode == opcode;
        return n;
    }
    std::vector<int8_t> opcodes() const {
        std::vector<int8_t> out;
        for (const LoggedCommand& c : commands) out.push_back(c.opcode);
        return out;
    }

private:
    static CommandLog*& instance() {
        static CommandLog* current = nullptr;
        return current;
    }
    static void record(const RENDERCMD& c) {
        CommandLog* self = instance();
        LoggedCommand entry{c.opcode, c.P1, c.P2, c.P3, 0, {0, 0, 0, 0}};
        if (c.opcode == CMD_DELETETEXTURES) memcpy(&entry.name, reinterpret_cast<void*>(uintptr_t(c.P2)), 4);
        if (c.opcode == CMD_FOGFV) memcpy(entry.values, reinterpret_cast<void*>(uintptr_t(c.P3)), 16);
        self->commands.push_back(entry);
        if (self->execute_too_[c.opcode]) {
            self->saved_[c.opcode].execute(c);
        } else if (c.opcode == CMD_GENTEXTURES) {
            const int32_t name = self->next_texture_name++;
            *reinterpret_cast<int32_t*>(uintptr_t(c.P2)) = name;
            GLTEXTURES.make_room_for(uint32_t(name));
            GLTEXTURES[uint32_t(name)] = 1;
        }
    }
    CommandLog* previous_;
    RENDERCMDKIND saved_[CMD_LAST + 1];
    bool execute_too_[CMD_LAST + 1] = {};
};

inline uint32_t operand(const void* address) {
    return uint32_t(reinterpret_cast<uintptr_t>(address));
}

// A surface made by CreateSurface: a texture surface (its texture name comes from the log's
// CMD_GENTEXTURES) or a plain one.
inline DDSURFACE* make_surface(DWORD width, DWORD height, DWORD bits, DWORD caps = DDSCAPS_TEXTURE) {
    DDSURFACEDESC desc;
    memset(&desc, 0, sizeof desc);
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.dwWidth = width;
    desc.dwHeight = height;
    desc.ddpfPixelFormat.dwRGBBitCount = bits;
    desc.ddsCaps.dwCaps = caps;
    DDSURFACE* surface = nullptr;
    IDirectDraw_6_CreateSurface(&DDOBJ, &desc, &surface, nullptr);
    return surface;
}

// The Direct3D object, and a device made by CreateDevice on a surface of its own.
struct Device {
    IDIRECT3D2OBJ* d3d = nullptr;
    DDSURFACE* target = nullptr;
    D3DDEVICE2OBJ* device = nullptr;
    Device() {
        void* object = nullptr;
        IDirectDraw_0_QueryInterface(&DDOBJ, &MYGUIDS[GUIDX_IID_IDirect3D2].guid, &object);
        d3d = static_cast<IDIRECT3D2OBJ*>(object);
        target = make_surface(64, 64, 16, 0);
        void* out = nullptr;
        iDirect3D2_8_CreateDevice(d3d, &MYGUIDS[GUIDX_IID_IDirect3DDevice2].guid, target, &out);
        device = static_cast<D3DDEVICE2OBJ*>(out);
        OGL::BLEND = OGL::FOG = OGL::ISDUST = 0;
        QALPHA[0] = QALPHA[1] = 0xFF000000;
    }
    ~Device() {
        free(device);
        ddSurface_2_Release(target);
        iDirect3D2_2_Release(d3d);
        CURRDEVICE = nullptr;
        OGL::BLEND = OGL::FOG = OGL::ISDUST = 0;
    }
};
