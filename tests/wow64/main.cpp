// The wow64 layer's tests: an x86-64 doctest program run natively. The guest CPU is chosen as
// the programs choose it (VANTOR_GUEST_CPU forces one). With --skip-without-cpu the program ends
// with status 77 (skipped) when the chosen CPU cannot run here, after saying why.
#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support.h"
#include "wow64/arena.h"

namespace {

struct CHILD {
    const char* scenario;
    int (*run)();
};
const CHILD CHILDREN[] = {
    {"holes", CHILD_HOLES},
    {"refused", CHILD_REFUSED},
    {"choose", CHILD_CHOOSE},
};

}  // namespace

int RUN_CHILD(const char* scenario) {
    for (const CHILD& child : CHILDREN)
        if (strcmp(child.scenario, scenario) == 0) return child.run();
    printf("no scenario %s\n", scenario);
    return 2;
}

int main(int argc, char** argv) {
    if (const char* scenario = getenv(CHILD_VARIABLE)) return RUN_CHILD(scenario);
    char why[512] = "";
    if (!arena::RESERVE(why, sizeof why)) {
        printf("wow64 tests: %s\n", why);
        return 1;
    }
    bool ready = guestcpu::CHOOSE(why, sizeof why);
    SET_CPU_CHOICE(ready, why);
    if (ready)
        printf("wow64 tests: guest code runs on the %s\n", guestcpu::CHOSEN_NAME());
    else
        printf("wow64 tests: no guest CPU: %s\n", why);
    bool skip_without_cpu = false;
    int kept = 0;
    for (int i = 0; i < argc; i++) {
        if (strcmp(argv[i], "--skip-without-cpu") == 0)
            skip_without_cpu = true;
        else
            argv[kept++] = argv[i];
    }
    if (!ready && skip_without_cpu) return 77;
    return doctest::Context(kept, argv).run();
}
