/*
 * Gives the guest 32-bit addresses for host function tables and constants. In the 64-bit build,
 * each table's entries become a sealed array of guest addresses below 4 GiB, built on first use
 * and cached under the host table's address, all behind one lock. REMEMBER_TABLE must fill a table
 * before GUEST_TABLE hands it out. The i386 build passes addresses through unchanged.
 */
#include "win32/guestcall.h"

#include <string.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "wow64/arena.h"

#if VANTOR_WOW64

namespace {

// The entries are kept so that GUEST_TABLE can build the guest copy; a guest value of 0 means none
// is built yet.
struct KNOWNTABLE {
    std::vector<GUESTENTRY> entries;
    uint32_t guest = 0;  // made on first use
};

std::mutex g_tables_lock;
std::unordered_map<const void*, KNOWNTABLE>& known_tables = *new std::unordered_map<const void*, KNOWNTABLE>;

uint32_t make_guest_table(const GUESTENTRY* entries, size_t count) {
    // Read-only, as the i386 build's tables are.
    std::vector<uint32_t> slots(count);
    // Each slot holds the 32-bit guest address of one entry.
    for (size_t i = 0; i < count; i++) slots[i] = GUEST_ADDRESS_OF(entries[i]);
    const void* table = arena::SEALED_COPY(slots.data(), count * sizeof(uint32_t));
    if (!table) FATAL_STOP("Out of memory below 4 GiB for a function table");
    return TO_GUEST(table);
}

}  // namespace

std::unordered_map<const void*, const void*>& constant_copies = *new std::unordered_map<const void*, const void*>;

const void* GUEST_CONSTANT(const void* value, size_t bytes) {
    std::lock_guard<std::mutex> hold(g_tables_lock);
    // Keyed by address alone: a later call for the same value returns the first copy, whatever its
    // bytes.
    const void*& copy = constant_copies[value];
    if (!copy) copy = arena::SEALED_COPY(value, bytes);
    if (!copy) FATAL_STOP("Out of memory below 4 GiB for a constant");
    return copy;
}

uint32_t GUEST_TABLE_FROM(const GUESTENTRY* entries, size_t count) {
    std::lock_guard<std::mutex> hold(g_tables_lock);
    // Built once per entries pointer; a later call's count is not looked at.
    KNOWNTABLE& known = known_tables[entries];
    if (!known.guest) known.guest = make_guest_table(entries, count);
    return known.guest;
}

void REMEMBER_TABLE(void* const* table, const GUESTENTRY* entries, size_t count) {
    std::lock_guard<std::mutex> hold(g_tables_lock);
    KNOWNTABLE& known = known_tables[table];
    // Filled again alike (each object made fills its kind's table): the guest's table stays,
    // so that every object of a kind shares one, as in the i386 build.
    bool same = known.entries.size() == count;
    // Only the host members are compared. A different fill drops the guest copy, and the next
    // GUEST_TABLE builds it again.
    for (size_t i = 0; same && i < count; i++) same = known.entries[i].host == entries[i].host;
    if (same) return;
    known.entries.assign(entries, entries + count);
    known.guest = 0;
}

uint32_t GUEST_TABLE(void* const* table) {
    std::lock_guard<std::mutex> hold(g_tables_lock);
    auto found = known_tables.find(table);
    // REMEMBER_TABLE must have run for this table first.
    if (found == known_tables.end()) FATAL_STOP("A function table was handed to the guest before it was filled");
    KNOWNTABLE& known = found->second;
    if (!known.guest) known.guest = make_guest_table(known.entries.data(), known.entries.size());
    return known.guest;
}

#else

// Host memory already lies below 4 GiB here, so each address serves as it is.
const void* GUEST_CONSTANT(const void* value, size_t) {
    return value;
}

uint32_t GUEST_TABLE_FROM(const GUESTENTRY* entries, size_t) {
    return TO_GUEST(entries);
}

void REMEMBER_TABLE(void* const*, const GUESTENTRY*, size_t) {}

uint32_t GUEST_TABLE(void* const* table) {
    return TO_GUEST(table);
}

#endif
