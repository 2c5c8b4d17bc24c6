// What a crossing between guest code and the platform costs on the guest CPU chosen here
// (VANTOR_GUEST_CPU forces one): a guest loop calling a one-argument thunk (guest -> platform
// -> guest), and the platform calling a guest function that returns at once (platform ->
// guest -> platform). Medians of 7 rounds.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "wow64/arena.h"
#include "wow64/guestcpu.h"

extern "C" const uint8_t bench_guest_begin[], call_thunk_n_times[], return_at_once[], bench_guest_end[];

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

uint64_t count_call(uint32_t, const uint32_t* args) {
    return args[0];
}

uint32_t low(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

int main() {
    char why[512];
    if (!guestcpu::CHOOSE(why, sizeof why)) {
        printf("no guest CPU: %s\n", why);
        return 1;
    }
    size_t size = bench_guest_end - bench_guest_begin;
    uint8_t* code = static_cast<uint8_t*>(arena::ALLOC_PAGES(size + guestcpu::THUNK_SIZE, true));
    memcpy(code, bench_guest_begin, size);
    uint8_t* thunk = code + ((size + 15) & ~size_t(15));
    guestcpu::WRITE_THUNK(thunk, 0, 4);
    guestcpu::SET_THUNK_HANDLER(count_call);
    uint32_t loop = low(code + (call_thunk_n_times - bench_guest_begin));
    uint32_t leaf = low(code + (return_at_once - bench_guest_begin));

    constexpr int ROUNDS = 7;
    constexpr uint32_t CALLS = 200000;
    double thunk_ns[ROUNDS], call_ns[ROUNDS];
    for (int r = 0; r < ROUNDS; r++) {
        uint32_t args[2] = {low(thunk), CALLS};
        double a = now();
        guestcpu::CALL_GUEST(loop, args, 2);
        double b = now();
        for (uint32_t i = 0; i < CALLS; i++) guestcpu::CALL_GUEST(leaf, &i, 1);
        double c = now();
        thunk_ns[r] = (b - a) / CALLS * 1e9;
        call_ns[r] = (c - b) / CALLS * 1e9;
    }
    std::sort(thunk_ns, thunk_ns + ROUNDS);
    std::sort(call_ns, call_ns + ROUNDS);
    printf("%s: guest -> platform -> guest (thunk) %.1f ns, platform -> guest -> platform (CALL_GUEST) %.1f ns "
           "(medians of %d rounds of %u calls)\n",
           guestcpu::CHOSEN_NAME(), thunk_ns[ROUNDS / 2], call_ns[ROUNDS / 2], ROUNDS, CALLS);
    return 0;
}
