// Minor kernel32, user32, gdi32, advapi32, winmm and DirectPlay entries: fixed answers (a
// screen of 800 x 600, a CD-ROM drive, no registry, no auxiliary audio, no network play), the
// module lookup and the message box.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "win32/entries.h"
#include "win32/files.h"
#include "win32/guestcall.h"
#include "win32/guestmem.h"
#include "win32/trace.h"

namespace {
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr HRESULT DPERR_INVALIDPARAMS = static_cast<HRESULT>(0x80070057);
constexpr UINT DRIVE_CDROM = 5;

// Copies text into a buffer of size bytes: zero-filled after the text, and not terminated
// when the buffer is not larger than the text.
void copy_bounded(char* out, const char* text, DWORD size) {
    strncpy(out, text, size);
}

// Asks the dynamic loader for a library, and unloads it again at once.
// The handle is the library's while it was loaded; the 64-bit build hands the guest a copy of
// the name found instead, in guest memory (the library's handle lies above 4 GiB).
HANDLE probe_library(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_LAZY);
    if (!library) return nullptr;
    dlclose(library);
#if VANTOR_WOW64
    return const_cast<char*>(GUEST_TEXT(name.c_str()));
#else
    return library;
#endif
}
}  // namespace

extern "C" {

GUESTCALL BOOL GetDiskFreeSpaceA(const char*, DWORD*, DWORD*, DWORD*, DWORD*) {
    return WIN_FALSE;
}

GUESTCALL UINT GetDriveTypeA(const char*) {
    return DRIVE_CDROM;
}

// The module is looked for as a host library: name, lib + name and lib + name + .so, first
// in the working directory, then on the loader's search path.
GUESTCALL HANDLE GetModuleHandleA(const char* lpModuleName) {
    if (!lpModuleName) return reinterpret_cast<HANDLE>(0x400000);
    const std::string name(lpModuleName);
    const std::string forms[] = {name, "lib" + name, "lib" + name + ".so"};
    for (const char* directory : {"./", ""})
        for (const std::string& form : forms)
            if (HANDLE library = probe_library(directory + form)) return library;
    return nullptr;
}

GUESTCALL BOOL GetVolumeInformationA(const char*, char* lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                     DWORD* lpVolumeSerialNumber, DWORD*, DWORD* lpFileSystemFlags,
                                     char* lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    if (lpVolumeNameBuffer) copy_bounded(lpVolumeNameBuffer, "Games", nVolumeNameSize);
    if (lpVolumeSerialNumber) *lpVolumeSerialNumber = 0;
    if (lpFileSystemFlags) *lpFileSystemFlags = 0xFFFFFFFFu;
    if (lpFileSystemNameBuffer) copy_bounded(lpFileSystemNameBuffer, "NTFS", nFileSystemNameSize);
    return WIN_TRUE;
}

GUESTCALL DWORD GetLastError() {
    return G_LASTERROR;
}

GUESTCALL DWORD GetSystemDefaultLCID() {
    return 0;
}

GUESTCALL UINT SetErrorMode(UINT) {
    return 0;
}

// The game's own message: caption and text on one line (line breaks of the text become
// spaces), so that it reaches the player; then the operator presses Enter and the program
// ends as on a fatal stop.
GUESTCALL int MessageBoxA(HWND, const char* lpText, const char* lpCaption, UINT) {
    char line[1024];
    snprintf(line, sizeof line, "MessageBoxA: %s: %s", lpCaption ? lpCaption : "Error", lpText ? lpText : "");
    for (char* c = line; *c; ++c)
        if (*c == '\n' || *c == '\r') *c = ' ';
    FATAL_STOP(line);
}

GUESTCALL void* LoadIconA(HINSTANCE, const char*) {
    return nullptr;
}

GUESTCALL void* GetStockObject(int) {
    return nullptr;
}

GUESTCALL int GetSystemMetrics(int nIndex) {
    if (nIndex == 0) return 800;
    if (nIndex == 1) return 600;
    FATAL_STOP("unimplemented");
}

GUESTCALL int GetKeyboardType(int nTypeFlag) {
    static const int answers[] = {4, 1, 4};
    return nTypeFlag >= 0 && nTypeFlag < 3 ? answers[nTypeFlag] : 0;
}

// The size comes first: it bounds the buffer, which is checked against it.
GUESTCALL BOOL GetUserNameA(char* lpBuffer, DWORD* pcbBuffer) {
    CHECK_WRITABLE(pcbBuffer, FAIL_INVALID_PARAMETER());
    CHECK_WRITABLE_BYTES(lpBuffer, *pcbBuffer, FAIL_INVALID_PARAMETER());
    TRACE_CALL("%s( lpBuffer=%p , nSize=(%p)%i )", "GetUserNameA", static_cast<void*>(lpBuffer),
               static_cast<void*>(pcbBuffer), static_cast<int>(*pcbBuffer));
    copy_bounded(lpBuffer, "Quenby", *pcbBuffer);
    return WIN_TRUE;
}

GUESTCALL LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, GUESTSLOT<void> phkResult) {
    TRACE_CALL("%s( hKey=%p , lpSubkey='%s' , phkResult=%p )", "RegOpenKeyA", hKey, lpSubKey,
               static_cast<void*>(phkResult));
    return ERROR_ACCESS_DENIED;
}

GUESTCALL LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                              DWORD cbData) {
    TRACE_CALL("%s( hKey=%p , lpValueName='%s' , dwType=%i , lpData=%p , cbData=%i", "RegSetValueExA", hKey,
               lpValueName, static_cast<int>(dwType), static_cast<const void*>(lpData), static_cast<int>(cbData));
    return ERROR_ACCESS_DENIED;
}

GUESTCALL LONG RegCloseKey(HKEY hKey) {
    TRACE_CALL("%s( hKey=%p )", "RegCloseKey", hKey);
    return ERROR_ACCESS_DENIED;
}

GUESTCALL UINT auxGetNumDevs() {
    PRINT_LINE("__AUXGETNUMDEVS");
    return 0;
}

GUESTCALL UINT auxSetVolume(UINT, DWORD) {
    PRINT_LINE("__AUXSETVOLUME");
    return 0;
}

GUESTCALL UINT auxGetVolume(UINT, DWORD*) {
    PRINT_LINE("__AUXGETVOLUME");
    return 0;
}

GUESTCALL UINT auxGetDevCapsA(UINT, void*, UINT) {
    PRINT_LINE("__AUXGETDEVCAPSA");
    return 0;
}

GUESTCALL DWORD mciSendCommandA(UINT, UINT, DWORD, DWORD) {
    return 0;
}

GUESTCALL HRESULT DirectPlayEnumerate(void*, void*) {
    return 0;
}

GUESTCALL HRESULT DirectPlayCreate(void*, GUESTSLOT<void> lplpDP, void*) {
    CHECK_WRITABLE(lplpDP, DPERR_INVALIDPARAMS);
    *lplpDP = nullptr;
    return 1;
}

}
