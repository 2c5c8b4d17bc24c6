// The back ends' waits for the sound device, at real-time priority where the user may have it.
// On a busy machine an ordinary thread that sleeps a millisecond may wake a tenth of a second
// late or more (measured at a load average of 12 on two processors), longer than any queue of
// acceptable latency lasts, and the device runs dry. A thread at real-time priority wakes on
// time. The priority is asked for only around the back end's own work (waiting for room,
// handing the block over) and the thread's own scheduling is restored afterwards, so the
// guest's code never runs at it. Where the system refuses (no root, no rtprio limit such as
// the audio group's) the wait stays ordinary and the refusal is not asked again.
#pragma once
#include <pthread.h>
#include <sched.h>

class PROMPTWAIT {
public:
    PROMPTWAIT() {
        if (__atomic_load_n(&refused(), __ATOMIC_RELAXED)) return;
        if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0 || policy_ != SCHED_OTHER) return;
        sched_param realtime = {};
        realtime.sched_priority = 1;  // the lowest: above every ordinary thread, below other real-time ones
        raised_ = pthread_setschedparam(pthread_self(), SCHED_RR, &realtime) == 0;
        if (!raised_) __atomic_store_n(&refused(), true, __ATOMIC_RELAXED);
    }
    ~PROMPTWAIT() {
        if (raised_) pthread_setschedparam(pthread_self(), policy_, &param_);
    }
    PROMPTWAIT(const PROMPTWAIT&) = delete;
    PROMPTWAIT& operator=(const PROMPTWAIT&) = delete;

private:
    static bool& refused() {
        static bool value = false;
        return value;
    }
    int policy_ = SCHED_OTHER;
    sched_param param_ = {};
    bool raised_ = false;
};
