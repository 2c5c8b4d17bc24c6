/* GetModuleHandleA asks the host's dynamic loader: the names in names.txt (one a line) are
 * looked up in turn and each answer is written to RESULTS.TXT as "name 0" or "name 1". */
#include <windows.h>

#include "guest.h"

int _start(void) {
    static char names[512], results[1024];
    DWORD n = 0, len = 0;
    HANDLE f = CreateFileA("names.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ReadFile(f, names, sizeof names - 1, &n, NULL);
    CloseHandle(f);
    for (char* name = names; *name;) {
        char* end = name;
        while (*end && *end != '\n') end++;
        char saved = *end;
        *end = 0;
        HMODULE module = GetModuleHandleA(name);
        len += guest_format(results + len, sizeof results - len, "%s %d\n", name, module != NULL);
        name = saved ? end + 1 : end;
    }
    f = CreateFileA("RESULTS.TXT", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    WriteFile(f, results, len, &n, NULL);
    CloseHandle(f);
    ok(GetModuleHandleA(NULL) == (HMODULE)0x400000, "GetModuleHandleA(NULL)");
    guest_finish();
}
