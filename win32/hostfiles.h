// The host side of the guest's file handles. Every read and write goes to the kernel at once
// (pread, pwrite), and the platform holds no byte of a file itself: so a read through one
// handle sees what another handle wrote, a full disk is told by the write that meets it, and
// whatever ends the program, every byte acknowledged to the guest is already the kernel's.
#pragma once
#include <stdint.h>

// What a guest file handle points at: one opening of a host file, with its own position.
struct FILEHANDLE {
    int fd;         // this opening's descriptor, with its access mode
    bool readable;
    bool writable;
    int64_t position;
    bool at_end;    // the last read stopped at the end of the file (cleared by a seek)
    bool failed;    // a read or write failed (stays, as a stream's error does)
};

// Opens a host file: flags as for open(2) (O_CLOEXEC added). Null with errno set on failure.
FILEHANDLE* OPENHOSTFILE(const char* path, int flags);

// Closes the handle's descriptor; false when close failed.
bool CLOSEHOSTFILE(FILEHANDLE* handle);

// Reads up to count bytes at the handle's position and advances it. Returns the count read,
// or -1 with errno set when nothing could be read (EFAULT: the buffer is not writable memory).
int64_t READHOSTFILE(FILEHANDLE* handle, void* buffer, uint32_t count);

// Writes count bytes at the handle's position and advances it by the count written. A count
// short of the request means the rest could not be written (errno tells why: ENOSPC, EFBIG);
// -1 when nothing was (EFAULT: the buffer is not readable memory).
int64_t WRITEHOSTFILE(FILEHANDLE* handle, const void* buffer, uint32_t count);

// The file's length.
int64_t HOSTFILESIZE(FILEHANDLE* handle);
