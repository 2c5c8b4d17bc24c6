// Calls across the line between the guest's code and ours, in both builds.
//  - The guest calls the platform: in the i386 build the guest calls our stdcall functions
//    directly; in the 64-bit build it calls a 32-bit thunk, and GUEST_THUNK_OF<&f> turns the
//    guest's argument words into f's parameters (by their C++ types) and f's result into
//    edx:eax. GUEST_ENTRY(f) names either for a table (the export table, function tables).
//  - The platform calls the guest (window procedure, thread routines, enumeration callbacks):
//    GUESTFUNC<R(A...)> holds the guest's 32-bit function address and calls it with stdcall.
#pragma once
#include <string.h>

#include <type_traits>
#include <utility>

#include "win32/types.h"
#include "wow64/arena.h"
#if VANTOR_WOW64
#include "wow64/guestcpu.h"
#include "wow64/thunks.h"
#endif

// One argument word as the host function's parameter of type T: integers as they are,
// pointers zero-extended, 32-bit records (GUESTPTR, GUESTFUNC) copied.
template <class T>
T FROM_GUEST_WORD(uint32_t word) {
    if constexpr (std::is_pointer_v<T>) {
        static_assert(!std::is_pointer_v<std::remove_cv_t<std::remove_pointer_t<T>>>,
                      "the guest's pointer slots are 32 bits: declare the parameter as GUESTSLOT<T>");
        return reinterpret_cast<T>(static_cast<uintptr_t>(word));
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        static_assert(sizeof(T) <= 4, "every argument the guest passes is one 32-bit word");
        return static_cast<T>(word);
    } else {
        static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>, "a guest argument is one 32-bit word");
        T value;
        memcpy(&value, &word, 4);
        return value;
    }
}

// A value the platform hands the guest as one argument word (or a result in eax).
template <class T>
uint32_t TO_GUEST_WORD(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return TO_GUEST(value);
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
        static_assert(sizeof(T) <= 4, "every argument the guest takes is one 32-bit word");
        return static_cast<uint32_t>(value);
    } else {
        static_assert(sizeof(T) == 4 && std::is_trivially_copyable_v<T>, "a guest argument is one 32-bit word");
        uint32_t word;
        memcpy(&word, &value, 4);
        return word;
    }
}

// The guest's view of a call to f: argument words in, edx:eax out.
template <auto F>
struct GUEST_THUNK_OF;
template <class R, class... A, R (*F)(A...)>
struct GUEST_THUNK_OF<F> {
    static constexpr uint32_t ARGBYTES = 4 * sizeof...(A);
    static uint64_t handle(const uint32_t* words) { return call(words, std::index_sequence_for<A...>{}); }

  private:
    // The entry is called, never inlined here: a crash inside it then names the entry itself.
    template <size_t... I>
    static uint64_t call(const uint32_t* words, std::index_sequence<I...>) {
        (void)words;
        R (*volatile const entry)(A...) = F;
        if constexpr (std::is_void_v<R>) {
            entry(FROM_GUEST_WORD<A>(words[I])...);
            return 0;
        } else if constexpr (std::is_integral_v<R> && sizeof(R) == 8) {
            return static_cast<uint64_t>(entry(FROM_GUEST_WORD<A>(words[I])...));
        } else {
            return TO_GUEST_WORD(entry(FROM_GUEST_WORD<A>(words[I])...));
        }
    }
};

// A platform function as a table lists it: its address, and in the 64-bit build how the
// guest reaches it.
struct GUESTENTRY {
    void* host;
#if VANTOR_WOW64
    thunks::HANDLER handler;
    uint32_t argbytes;
#endif
};
#if VANTOR_WOW64
#define GUEST_ENTRY(f) \
    GUESTENTRY { reinterpret_cast<void*>(&(f)), &GUEST_THUNK_OF<&(f)>::handle, GUEST_THUNK_OF<&(f)>::ARGBYTES }
#else
#define GUEST_ENTRY(f) \
    GUESTENTRY { reinterpret_cast<void*>(&(f)) }
#endif

// The address the guest calls for a platform function: the function itself in the i386 build,
// its thunk (made on first use) in the 64-bit build.
#if !VANTOR_WOW64
static_assert(sizeof(GUESTENTRY) == sizeof(void*), "an i386 list of entries is a table of addresses");
#endif
inline uint32_t GUEST_ADDRESS_OF(const GUESTENTRY& entry) {
#if VANTOR_WOW64
    return thunks::THUNK_FOR(entry.host, entry.handler, entry.argbytes);
#else
    return TO_GUEST(entry.host);
#endif
}

// Function tables as the guest reads them: 32-bit slots in guest memory.
// GUEST_TABLE_FROM(entries) makes the guest's table of a list of entries (the list itself in the
// i386 build, whose entries are plain addresses; a table of thunk addresses in the arena,
// made once, in the 64-bit build).
uint32_t GUEST_TABLE_FROM(const GUESTENTRY* entries, size_t count);
template <size_t N>
uint32_t GUEST_TABLE_FROM(const GUESTENTRY (&entries)[N]) {
    return GUEST_TABLE_FROM(entries, N);
}
// Tables filled at run time into an array of host addresses (DirectDraw's and Direct3D's):
// REMEMBER_TABLE records the entries filled in, GUEST_TABLE gives the guest's table of the
// array (the array itself in the i386 build; made afresh after each REMEMBER_TABLE in the
// 64-bit build).
void REMEMBER_TABLE(void* const* table, const GUESTENTRY* entries, size_t count);
uint32_t GUEST_TABLE(void* const* table);

// A function of the guest, as a guest record or argument holds it: 32 bits.
template <class SIGNATURE>
struct GUESTFUNC;
template <class R, class... A>
struct GUESTFUNC<R(A...)> {
    uint32_t address;

    GUESTFUNC() = default;
    GUESTFUNC(decltype(nullptr)) : address(0) {}
    explicit GUESTFUNC(const void* code) : address(TO_GUEST(code)) {}
#if !VANTOR_WOW64
    // The i386 build's own code (the unit tests) may stand in for the guest's.
    GUESTFUNC(R(__attribute__((stdcall)) * code)(A...)) : address(TO_GUEST(reinterpret_cast<const void*>(code))) {}
#endif

    explicit operator bool() const { return address != 0; }
    R operator()(A... args) const {
#if VANTOR_WOW64
        const uint32_t words[sizeof...(A) + 1] = {TO_GUEST_WORD(args)...};
        uint32_t result = guestcpu::CALL_GUEST(address, words, sizeof...(A));
        if constexpr (!std::is_void_v<R>) return FROM_GUEST_WORD<R>(result);
        else (void)result;
#else
        typedef R(__attribute__((stdcall)) * FN)(A...);
        return reinterpret_cast<FN>(static_cast<uintptr_t>(address))(args...);
#endif
    }
};

// A record of type T in guest memory while this object lives, zero-filled: what the platform
// hands a guest callback (a description it fills in and the guest reads).
template <class T>
class GUEST_SCRATCH {
  public:
    GUEST_SCRATCH() : record_(static_cast<T*>(arena::ALLOC_OR_STOP(sizeof(T)))) {}
    ~GUEST_SCRATCH() { arena::FREE(record_); }
    GUEST_SCRATCH(const GUEST_SCRATCH&) = delete;
    GUEST_SCRATCH& operator=(const GUEST_SCRATCH&) = delete;
    T* get() const { return record_; }
    T* operator->() const { return record_; }
    T& operator*() const { return *record_; }

  private:
    T* record_;
};

// A constant of ours the guest may read (a text, a GUID): the constant itself in the i386
// build, a copy in guest memory made once per constant in the 64-bit build.
const void* GUEST_CONSTANT(const void* value, size_t bytes);
inline const char* GUEST_TEXT(const char* text) {
    return static_cast<const char*>(GUEST_CONSTANT(text, strlen(text) + 1));
}
template <class T>
const T* GUEST_CONSTANT_OF(const T& value) {
    return static_cast<const T*>(GUEST_CONSTANT(&value, sizeof(T)));
}
