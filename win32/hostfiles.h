// The host side of the guest's file handles. Every open host file (one device and inode) has
// one record, shared by all the handles open on it, that holds a window of the file's bytes:
// either bytes read from the disk (a read cache) or bytes the guest wrote that are not yet
// written out. So a read through one handle sees what another handle wrote, and a small write
// costs no system call. Space for written bytes is reserved on the disk before they are
// acknowledged, so that a full disk is told at once, and WRITEOUTALL writes every window with
// write(2)-level calls only, from any way the program ends.
#pragma once
#include <stdint.h>
#include <sys/types.h>

struct HOSTFILE;

// What a guest file handle points at: one opening of a host file, with its own position.
struct FILEHANDLE {
    HOSTFILE* file;
    int fd;         // this opening's descriptor, with its access mode
    bool readable;
    bool writable;
    int64_t position;
    bool at_end;    // the last read stopped at the end of the file (cleared by a seek)
    bool failed;    // a read or write failed (stays, as a stream's error does)
};

// Opens a host file: flags as for open(2) (O_CLOEXEC added). Null with errno set on failure.
FILEHANDLE* OPENHOSTFILE(const char* path, int flags);

// Writes out what the handle's file still holds and closes the handle's descriptor; false
// when bytes acknowledged to any handle of the file could not be written, or close failed.
bool CLOSEHOSTFILE(FILEHANDLE* handle);

// Reads up to count bytes at the handle's position and advances it. Returns the count read,
// or -1 with errno set when nothing could be read (EFAULT: the buffer is not writable memory).
int64_t READHOSTFILE(FILEHANDLE* handle, void* buffer, uint32_t count);

// Writes count bytes at the handle's position and advances it by the count accepted. Every
// accepted byte reaches the disk, at once or when the file's window is written out; a count
// short of the request means the rest could not be written (errno tells why: ENOSPC, EFBIG,
// EFAULT for a buffer that is not readable memory).
int64_t WRITEHOSTFILE(FILEHANDLE* handle, const void* buffer, uint32_t count);

// The file's length as the guest sees it, written bytes included.
int64_t HOSTFILESIZE(FILEHANDLE* handle);

// Writes out every file's window. Async-signal-safe: it takes no lock that an interrupted
// thread could hold (it waits a bounded time for another thread to finish its step, and
// a step of the interrupted thread itself is left in a state that can be written out as is).
// The records stay held afterwards, so nothing more is acknowledged while the program ends.
void WRITEOUTALL();

// The size of a file's window: writes smaller than this are gathered in it.
constexpr uint32_t HOSTFILE_WINDOW = 65536;
