#include "wow64/thunks.h"

#include <mutex>
#include <unordered_map>
#include <vector>

#include "ground/lines.h"
#include "wow64/arena.h"
#include "wow64/guestcpu.h"

namespace thunks {
namespace {

constexpr size_t THUNK_PAGE_BYTES = 64 * 1024;

std::mutex g_lock;
std::vector<HANDLER> g_handlers;
std::unordered_map<const void*, uint32_t> g_addresses;
uint8_t* g_page;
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
    HANDLER handler;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (index >= g_handlers.size()) FATAL_STOPF("The guest called thunk %u, which does not exist", index);
        handler = g_handlers[index];
    }
    return handler(args);
}

}  // namespace

uint32_t THUNK_FOR(const void* key, HANDLER handler, uint32_t argbytes) {
    std::lock_guard<std::mutex> hold(g_lock);
    auto known = g_addresses.find(key);
    if (known != g_addresses.end()) return known->second;
    uint8_t* at = next_thunk_space();
    uint32_t index = static_cast<uint32_t>(g_handlers.size());
    g_handlers.push_back(handler);
    guestcpu::WRITE_THUNK(at, index, argbytes);
    uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    g_addresses.emplace(key, address);
    return address;
}

void CONNECT() {
    guestcpu::SET_THUNK_HANDLER(dispatch);
}

}  // namespace thunks
