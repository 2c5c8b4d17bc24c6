/*
 * Reads at most 63 bytes of case.txt, strips trailing line endings and runs the case whose name
 * matches; a missing file leaves the name empty, and an unmatched name fails through ok.
 */
#include <windows.h>

#include "guest.h"
#include "guestcase.h"

void run_named_case(const struct guest_case* cases, int count) {
    char name[64] = {0};
    DWORD got = 0;
    HANDLE f = CreateFileA("case.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) {
        ReadFile(f, name, sizeof name - 1, &got, NULL);
        CloseHandle(f);
    }
    while (got && (name[got - 1] == '\n' || name[got - 1] == '\r')) name[--got] = 0;
    for (int i = 0; i < count; i++) {
        if (strcmp(cases[i].name, name) != 0) continue;
        cases[i].run();
        ok(0, "case %s returned", name);
        guest_finish();
    }
    ok(0, "no case named '%s'", name);
    guest_finish();
}
