/*
 * Allocates a record from the guest's arena memory, and stops the program, naming the size, when
 * the arena has no room.
 */
#include "ground/lines.h"
#include "wow64/arena.h"

namespace arena {

void* ALLOC_OR_STOP(size_t bytes) {
    void* record = ALLOC(bytes);
    if (!record) FATAL_STOPF("Out of guest memory for a record of %zu bytes", bytes);
    return record;
}

}  // namespace arena
