// The texture content hash.
#include "texhash.h"

#include <cstring>

namespace kernels {

uint64_t texture_hash(const uint8_t* bytes, size_t size)
{
    uint32_t lo = 0, hi = 0;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint32_t pair[2];
        std::memcpy(pair, bytes + i, sizeof pair);  // the area need not be aligned
        texture_hash_step(lo, hi, pair[0], pair[1]);
    }
    return uint64_t(hi) << 32 | lo;
}

} // namespace kernels
