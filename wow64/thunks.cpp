/*
 * Gives each host function key one guest-callable thunk and routes the guest's thunk calls to
 * their handlers. THUNK_FOR takes the lock, fills the next slot, publishes the new count, has the
 * guest CPU write the thunk's code and remembers its address by key. Dispatch, which CONNECT
 * installs, finds the slot by index without the lock and marks the key as running while its
 * handler runs. CONNECT must come before any guest code calls a thunk.
 */
#include "wow64/thunks.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "ground/lines.h"
#include "wow64/arena.h"
#include "wow64/guestcpu.h"

namespace thunks {
namespace {

// 64 KiB holds 4096 thunks of 16 bytes each, so one page fits MOST_THUNKS.
constexpr size_t THUNK_PAGE_BYTES = 64 * 1024;

// Thunks are made at start-up and on first calls, and never removed: the dispatch reads a
// slot without the lock once the count says it is there.
constexpr uint32_t MOST_THUNKS = 4096;
struct THUNKSLOT {
    HANDLER handler;
    const void* key;
};
THUNKSLOT g_slots[MOST_THUNKS];
std::atomic<uint32_t> g_count{0};

std::mutex g_lock;
thread_local const void* tl_running;
std::unordered_map<const void*, uint32_t> g_addresses;
uint8_t* g_page;
// Starts at a full page, so the first thunk allocates the first page.
size_t g_used = THUNK_PAGE_BYTES;

uint8_t* next_thunk_space() {
    if (g_used + guestcpu::THUNK_SIZE > THUNK_PAGE_BYTES) {
        g_page = static_cast<uint8_t*>(arena::ALLOC_PAGES(THUNK_PAGE_BYTES, true));
        if (!g_page) FATAL_STOP("Out of memory below 4 GiB for the guest's thunks");
        g_used = 0;
    }
    uint8_t* at = g_page + g_used;
    g_used += guestcpu::THUNK_SIZE;
    return at;
}

uint64_t dispatch(uint32_t index, const uint32_t* args) {
    // The acquire load pairs with the release store in THUNK_FOR, so any index below the count has
    // its slot fully written.
    if (index >= g_count.load(std::memory_order_acquire)) FATAL_STOPF("The guest called thunk %u, which does not exist", index);
    const THUNKSLOT& slot = g_slots[index];
    // Saving the outer key lets a handler that calls the guest, which calls another thunk, get
    // RUNNING back when the inner call returns.
    const void* outer = tl_running;
    tl_running = slot.key;
    uint64_t result = slot.handler(args);
    tl_running = outer;
    return result;
}

}  // namespace

uint32_t THUNK_FOR(const void* key, HANDLER handler, uint32_t argbytes) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto known = g_addresses.find(key);
    if (known != g_addresses.end()) return known->second;
    uint32_t index = g_count.load(std::memory_order_relaxed);
    // Every slot is taken, since index equals the count.
    if (index == MOST_THUNKS) FATAL_STOP("Too many platform functions for the guest's thunks");
    uint8_t* at = next_thunk_space();
    g_slots[index] = THUNKSLOT{handler, key};
    // The guest learns the thunk's address only after THUNK_FOR returns, so publishing the count
    // before the code is written lets no call reach a missing thunk.
    g_count.store(index + 1, std::memory_order_release);
    guestcpu::WRITE_THUNK(at, index, argbytes);
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    // A later THUNK_FOR with the same key returns this address and ignores its own handler and
    // argbytes.
    g_addresses.emplace(key, address);
    return address;
}

const void* RUNNING() {
    return tl_running;
}

void CONNECT() {
    guestcpu::SET_THUNK_HANDLER(dispatch);
}

}  // namespace thunks
