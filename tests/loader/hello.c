/* A small guest that shows the platform loading, linking and calling a Windows program:
 * it asks for the user name and the registry (both answered and traced), checks the
 * answers and returns from its entry. */
#include <windows.h>

#include "guest.h"

int _start(void) {
    char name[32];
    DWORD size = sizeof name;
    HKEY key = (HKEY)0;
    ok(GetUserNameA(name, &size), "GetUserNameA failed");
    ok(strcmp(name, "Quenby") == 0, "user name '%s'", name);
    ok(RegOpenKeyA(HKEY_CURRENT_USER, "Software\\Vantor", &key) == ERROR_ACCESS_DENIED, "registry opened");
    ok(GetSystemMetrics(SM_CXSCREEN) == 800 && GetSystemMetrics(SM_CYSCREEN) == 600, "screen size");
    if (guest_failures()) guest_finish();
    return 0;
}
