// The libao back end's model of playing time. libao hands blocks to its driver without
// telling when they have been played (the null driver takes them at once), so the back end
// counts a block as played once its duration has passed on the timer since the previous one
// ended, and holds the writer back while `count` blocks are still playing.
// Pure bookkeeping over an injected clock, so that it can be driven by tests.
#pragma once
#include <stdint.h>

#include "dsound/audio.h"

struct AOTIMEMODEL {
    uint32_t count;     // blocks that may be pending at once, 1 to 256
    uint32_t tail;      // slot for the next block's byte count
    int32_t pending;    // blocks written and not yet counted as played
    uint32_t head;      // slot of the oldest pending block
    double clock;       // timer time at which the oldest pending block started playing
    double secperbyte;  // playing time of one byte
    uint32_t* sizes;    // count byte counts, used as a ring
};

// 1 / ((bits x frequency x channels) / 8), the division by 8 an integer one.
inline double AOSECONDSPERBYTE(uint32_t bits, uint32_t frequency, uint32_t channels) {
    return 1.0 / static_cast<double>((bits * frequency * channels) / 8);
}

// Counts every block whose playing time has passed by `now` as played, oldest first, each
// block starting where the previous one ended. Returns false while all count blocks are
// still playing (the writer has to wait), true once there is room.
inline bool AODROPPLAYED(AOTIMEMODEL& m, double now) {
    while (m.pending != 0) {
        double duration = m.sizes[m.head] * m.secperbyte;
        if (duration > now - m.clock) return m.pending < static_cast<int32_t>(m.count);
        m.clock += duration;
        m.pending--;
        if (++m.head == m.count) m.head = 0;
    }
    return true;
}

// Drops the played blocks and waits, 1 ms at a time, until fewer than count are pending.
inline void AUDIOHANDLESYNC(AOTIMEMODEL& m, const AUDIOCLOCK& clock) {
    while (!AODROPPLAYED(m, clock.now())) clock.sleepms(1);
}

// Records a block just handed to the device. When nothing is pending (the device ran dry or
// nothing was written yet) the block starts playing now.
inline void AORECORDBLOCK(AOTIMEMODEL& m, uint32_t bytes, double now) {
    if (m.pending == 0) {
        m.clock = now;
        m.tail = 0;
        m.head = 0;
    }
    m.sizes[m.tail] = bytes;
    if (++m.tail == m.count) m.tail = 0;
    m.pending++;
}

// Returns once every recorded block has been counted as played.
inline void AOWAITPLAYED(AOTIMEMODEL& m, const AUDIOCLOCK& clock) {
    while (m.pending > 0) {
        AUDIOHANDLESYNC(m, clock);
        clock.sleepms(1);
    }
}
