// What the wow64 test files share: the guest CPU chosen at start, the guest code of
// guest_code.S copied into the arena's executable pages, thunks, and fresh processes for the
// cases that need one.
#pragma once
#include <stdint.h>

#include <initializer_list>
#include <string>

#include "wow64/guestcpu.h"

// The choice main() made before the cases ran.
bool CPU_READY();
const char* CPU_WHY();
void SET_CPU_CHOICE(bool ready, const char* why);

// Each guest CPU case starts with this: without a CPU it says why and passes.
#define SKIP_WITHOUT_CPU()               \
    if (!CPU_READY()) {                  \
        MESSAGE((std::string("skipped: ") + CPU_WHY())); \
        return;                          \
    }

// The functions and labels of guest_code.S (stdcall; see there for what each does).
extern "C" const uint8_t guest_code_begin[], guest_code_end[];
extern "C" const uint8_t relay[], relay_returned[], descend[], entry_esp[], x87_math[], count_calls[],
    wait_and_read[], add_by_lock_inc[], add_by_lock_xadd[], add_then_raise[];
extern "C" const uint8_t fault_read[], fault_read_at[], fault_write[], fault_write_at[], fault_after_work[],
    fault_after_work_at[], fault_x87[], fault_x87_at[], fault_invalid[], fault_invalid_at[], fault_divide[],
    fault_divide_at[], fault_jump[];

// A label's address in the arena copy of the guest code.
uint32_t GUEST(const uint8_t* label);
// The address of a thunk of index taking argbytes bytes of arguments (written on first use).
uint32_t THUNK(uint32_t index, uint32_t argbytes);
// Calls the guest function at label with the argument words.
uint32_t CALL(const uint8_t* label, std::initializer_list<uint32_t> args);

// A host address as the guest sees it, and back.
uint32_t LOW(const void* p);
template <typename T>
T* HOST(uint32_t address) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(address));
}

// The test program run again as a fresh process, with WOW64_TEST_CHILD=scenario: main() runs
// RUN_CHILD(scenario) instead of the cases. Returns the child's exit status (-1 when it did
// not exit), its output appended to output.
constexpr const char* CHILD_VARIABLE = "WOW64_TEST_CHILD";
int RUN_FRESH(const char* scenario, char* output, size_t size);
int RUN_CHILD(const char* scenario);
// The scenarios, each returning the child's exit status.
int CHILD_HOLES();
int CHILD_REFUSED();
int CHILD_CHOOSE();
