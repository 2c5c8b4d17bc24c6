// Host files opened for the guest's handles, read and written through. See hostfiles.h.
#include "win32/hostfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "wow64/arena.h"

namespace {
// Positioned I/O, retried after interruptions and short counts; a pipe has no positions and
// is read and written in order.

int64_t write_at(int fd, const void* data, uint32_t count, int64_t offset) {
    uint32_t done = 0;
    while (done < count) {
        const char* from = static_cast<const char*>(data) + done;
        ssize_t n = pwrite(fd, from, count - done, offset + done);
        if (n < 0 && errno == ESPIPE) n = write(fd, from, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? int64_t(done) : -1;
        done += uint32_t(n);
    }
    return done;
}

int64_t read_at(int fd, void* data, uint32_t count, int64_t offset) {
    uint32_t done = 0;
    while (done < count) {
        char* to = static_cast<char*>(data) + done;
        ssize_t n = pread(fd, to, count - done, offset + done);
        if (n < 0 && errno == ESPIPE) n = read(fd, to, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done > 0 ? int64_t(done) : -1;
        if (n == 0) break;
        done += uint32_t(n);
    }
    return done;
}
}  // namespace

FILEHANDLE* OPENHOSTFILE(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int access = flags & O_ACCMODE;
    // The handle the guest holds is the record's address: it lives in guest memory.
    return new (arena::ALLOC_OR_STOP(sizeof(FILEHANDLE))) FILEHANDLE{fd, access != O_WRONLY, access != O_RDONLY, 0, false, false};
}

bool CLOSEHOSTFILE(FILEHANDLE* handle) {
    bool closed = close(handle->fd) == 0;
    handle->~FILEHANDLE();
    arena::FREE(handle);
    return closed;
}

int64_t READHOSTFILE(FILEHANDLE* handle, void* buffer, uint32_t count) {
    if (!handle->readable) {
        errno = EBADF;
        return -1;
    }
    int64_t done = read_at(handle->fd, buffer, count, handle->position);
    if (done > 0) handle->position += done;
    return done;
}

int64_t WRITEHOSTFILE(FILEHANDLE* handle, const void* buffer, uint32_t count) {
    if (!handle->writable) {
        errno = EBADF;
        return -1;
    }
    int64_t done = write_at(handle->fd, buffer, count, handle->position);
    if (done > 0) handle->position += done;
    return done;
}

int64_t HOSTFILESIZE(FILEHANDLE* handle) {
    struct stat st;
    return fstat(handle->fd, &st) == 0 ? int64_t(st.st_size) : 0;
}
