// libFuzzer target: each input is linked as a guest object by the loader's own code. The image
// is a heap block of exactly the input's size, so AddressSanitizer sees every read or write
// past the object; a refused object ends the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "loader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The section trace and the loader's messages: not wanted at millions of inputs a minute.
    if (!getenv("LOADER_FUZZ_VERBOSE")) freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    uint8_t* image = static_cast<uint8_t*>(malloc(size));
    if (size) memcpy(image, data, size);
    LoaderListener trace;
    const LoaderResult result = LINKGUEST(image, static_cast<uint32_t>(size), PLATFORM_EXPORTS, trace);
    if (!result.linked && getenv("LOADER_FUZZ_VERBOSE")) puts(result.stop.text);
    free(image);
    return 0;
}
