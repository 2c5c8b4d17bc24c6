// Runs render commands through a recorder instead of (or before) their handlers, and the
// frame pacing on a clock of the test's own, so that surface, presentation and Direct3D code
// can be tested without a window.
#pragma once
#include <string.h>

#include <vector>

#include "Emulated/present.h"
#include "Emulated/ring.h"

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
