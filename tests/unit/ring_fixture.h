// Runs render commands through recording handlers instead of OpenGL, and the frame pacing
// on a clock of the test's own, so that surface and presentation code can be tested
// without a window.
#pragma once
#include <string.h>

#include <vector>

#include "Emulated/present.h"
#include "Emulated/ring.h"

struct PostedCommand {
    int8_t opcode;
    uint32_t P1, P2, P3;
};

class RingRecorder {
public:
    // Replaces the handlers of the given opcodes with a recorder; CMD_GENTEXTURES also
    // stores a new texture name, as the real handler does.
    explicit RingRecorder(std::initializer_list<int8_t> opcodes) {
        instance() = this;
        memcpy(saved_, CMDTABLE, sizeof saved_);
        for (int8_t opcode : opcodes) CMDTABLE[opcode].execute = record;
    }
    ~RingRecorder() {
        memcpy(CMDTABLE, saved_, sizeof saved_);
        instance() = nullptr;
    }
    std::vector<PostedCommand> commands;
    int32_t next_texture_name = 7;

    int count(int8_t opcode) const {
        int n = 0;
        for (const PostedCommand& c : commands) n += c.opcode == opcode;
        return n;
    }

private:
    static RingRecorder*& instance() {
        static RingRecorder* current = nullptr;
        return current;
    }
    static void record(const RENDERCMD& c) {
        RingRecorder* self = instance();
        self->commands.push_back({c.opcode, c.P1, c.P2, c.P3});
        if (c.opcode == CMD_GENTEXTURES)
            *reinterpret_cast<int32_t*>(uintptr_t(c.P2)) = self->next_texture_name++;
    }
    RENDERCMDKIND saved_[CMD_LAST + 1];
};

// A clock that only moves when the pacing waits (1 ms per step) or the test moves it.
class FakeClock {
public:
    FakeClock() : saved_(PRESENTCLOCK) {
        time() = 1000.0;
        steps() = 0;
        PRESENTCLOCK = {now, step};
    }
    ~FakeClock() { PRESENTCLOCK = saved_; }
    static double& time() {
        static double t;
        return t;
    }
    static int& steps() {
        static int n;
        return n;
    }

private:
    static double now() { return time(); }
    static void step() {
        time() += 0.001;
        steps()++;
    }
    FRAMECLOCK saved_;
};
