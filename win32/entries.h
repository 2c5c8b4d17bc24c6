// The entry points of the export table that the guest calls and that return to it.
// The unimplemented entries are declared where they are defined (win32/unimplemented.cpp).
#pragma once
#include "win32/types.h"

extern "C" {
// Threads and process
GUESTCALL HANDLE CreateThread(void* lpThreadAttributes, DWORD dwStackSize, void* lpStartAddress,
                              void* lpParameter, DWORD dwCreationFlags, DWORD* lpThreadId);
// Being extern "C", each entry keeps its plain name in the program's symbol table. The crash
// handler copies that table at installation, so a fault inside an entry is reported as "Crash:
// <signal> in ExitThread (at ...)" and so on. A thread that the platform started with
// ENTERCRASHSTACK has to call LEAVECRASHSTACK before it ends, or its alternate signal stack stays
// mapped.
GUESTCALL void ExitThread(DWORD dwExitCode);
GUESTCALL HANDLE GetCurrentThread();
GUESTCALL DWORD GetCurrentThreadId();
GUESTCALL HANDLE GetCurrentProcess();
GUESTCALL BOOL SetThreadPriority(HANDLE hThread, int nPriority);
GUESTCALL void ExitProcess(UINT uExitCode);
GUESTCALL void Sleep(DWORD dwMilliseconds);
GUESTCALL BOOL SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
GUESTCALL DWORD WaitForMultipleObjects(DWORD nCount, const GUESTPTR<void>* lpHandles, BOOL bWaitAll,
                                       DWORD dwMilliseconds);

// Files
GUESTCALL HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             void* lpSecurityAttributes, DWORD dwCreationDisposition,
                             DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
GUESTCALL DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh);
GUESTCALL BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead,
                        DWORD* lpNumberOfBytesRead, void* lpOverlapped);
GUESTCALL DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh,
                               DWORD dwMoveMethod);
// The crash handler writes nothing out for the guest's files before the process dies of the
// signal. So the bytes WriteFile accepts must already be in the file when it returns, and holding
// them back in a buffer would lose them on a crash.
GUESTCALL BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
                         DWORD* lpNumberOfBytesWritten, void* lpOverlapped);
GUESTCALL BOOL CloseHandle(HANDLE hObject);
GUESTCALL HANDLE FindFirstFileA(const char* lpFileName, void* lpFindFileData);
GUESTCALL BOOL FindClose(HANDLE hFindFile);
GUESTCALL BOOL DeleteFileA(const char* lpFileName);

// Time, system information and minor entries
GUESTCALL BOOL GetDiskFreeSpaceA(const char* lpRootPathName, DWORD* lpSectorsPerCluster,
                                 DWORD* lpBytesPerSector, DWORD* lpNumberOfFreeClusters,
                                 DWORD* lpTotalNumberOfClusters);
GUESTCALL UINT GetDriveTypeA(const char* lpRootPathName);
GUESTCALL HANDLE GetModuleHandleA(const char* lpModuleName);
GUESTCALL BOOL GetVolumeInformationA(const char* lpRootPathName, char* lpVolumeNameBuffer,
                                     DWORD nVolumeNameSize, DWORD* lpVolumeSerialNumber,
                                     DWORD* lpMaximumComponentLength, DWORD* lpFileSystemFlags,
                                     char* lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
GUESTCALL DWORD GetLastError();
GUESTCALL void GetLocalTime(void* lpSystemTime);
GUESTCALL DWORD GetSystemDefaultLCID();
GUESTCALL DWORD GetTickCount();
GUESTCALL UINT SetErrorMode(UINT uMode);
GUESTCALL BOOL GetUserNameA(char* lpBuffer, DWORD* pcbBuffer);
GUESTCALL LONG RegCloseKey(HKEY hKey);
GUESTCALL LONG RegOpenKeyA(HKEY hKey, const char* lpSubKey, GUESTSLOT<void> phkResult);
GUESTCALL LONG RegSetValueExA(HKEY hKey, const char* lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData);
GUESTCALL void* GetStockObject(int fnObject);
GUESTCALL int GetKeyboardType(int nTypeFlag);
GUESTCALL int GetSystemMetrics(int nIndex);
GUESTCALL void* LoadIconA(HINSTANCE hInstance, const char* lpIconName);
GUESTCALL int MessageBoxA(HWND hWnd, const char* lpText, const char* lpCaption, UINT uType);
// lpEnumCallback is a function of the guest, so the platform calls it with the GUESTCALLBACK
// convention, the Windows standard one that enumeration callbacks use.
GUESTCALL HRESULT DirectPlayEnumerate(void* lpEnumCallback, void* lpContext);
GUESTCALL HRESULT DirectPlayCreate(void* lpGUID, GUESTSLOT<void> lplpDP, void* pUnk);
GUESTCALL DWORD mciSendCommandA(UINT IDDevice, UINT uMsg, DWORD fdwCommand, DWORD dwParam);
GUESTCALL UINT auxGetNumDevs();
GUESTCALL UINT auxSetVolume(UINT uDeviceID, DWORD dwVolume);
GUESTCALL UINT auxGetVolume(UINT uDeviceID, DWORD* lpdwVolume);
GUESTCALL UINT auxGetDevCapsA(UINT uDeviceID, void* lpCaps, UINT cbCaps);

// Window class, window and message loop
GUESTCALL HWND CreateWindowExA(DWORD dwExStyle, const char* lpClassName, const char* lpWindowName,
                               DWORD dwStyle, int X, int Y, int nWidth, int nHeight,
                               HWND hWndParent, void* hMenu, HINSTANCE hInstance, void* lpParam);
GUESTCALL LONG DefWindowProcA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
GUESTCALL HWND FindWindowA(const char* lpClassName, const char* lpWindowName);
GUESTCALL BOOL GetMessageA(void* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
GUESTCALL DWORD RegisterClassA(void* lpWndClass);
GUESTCALL void* SetCursor(void* hCursor);
GUESTCALL HWND SetFocus(HWND hWnd);
GUESTCALL BOOL ShowWindow(HWND hWnd, int nCmdShow);
GUESTCALL BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
GUESTCALL void PostQuitMessage(int nExitCode);
GUESTCALL BOOL UpdateWindow(HWND hWnd);

// DirectX
GUESTCALL HRESULT DirectSoundCreate(void* lpGUID, GUESTPTR<void>* ppDS, void* pUnkOuter);
GUESTCALL HRESULT DirectInputCreateA(HINSTANCE hinst, DWORD dwVersion, GUESTPTR<void>* ppDI, void* punkOuter);
// As with DirectPlayEnumerate, lpCallback is the guest's code and is called through the
// GUESTCALLBACK (stdcall) convention.
GUESTCALL HRESULT DirectDrawEnumerateA(void* lpCallback, void* lpContext);
GUESTCALL HRESULT DirectDrawCreate(void* lpGUID, GUESTSLOT<void> lplpDD, void* pUnkOuter);
}
