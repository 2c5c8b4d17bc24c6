// Host files shared by the guest's handles, each with one window of its bytes. See hostfiles.h.
#include "win32/hostfiles.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "loader.h"

struct HOSTFILE {
    HOSTFILE* next;              // the list of all records; records are never freed
    std::atomic<pid_t> owner;    // the thread working on the record, 0 when none
    dev_t device;
    ino_t inode;
    int users;                   // handles open on it; 0: the record is free for another file

    // The window: bytes of the file from start on, either cached (read from the disk) or
    // dirty (written by the guest, not yet on the disk); never both.
    int64_t start;
    uint32_t cached;
    std::atomic<uint32_t> dirty;
    int dirty_fd;                // a writable descriptor of the handle whose bytes are dirty
    int64_t reserved_end;        // disk space is reserved for the dirty bytes up to here
    bool lost;                   // bytes already acknowledged could not be written out
    bool unreservable;           // the file system cannot reserve space: every write goes through
    char bytes[HOSTFILE_WINDOW];
};

namespace {
// Reservations grow in steps of this size, so a file keeps at most this much reserved space
// beyond its end.
constexpr int64_t RESERVE_STEP = 4096;

std::atomic<HOSTFILE*> all_records{nullptr};
pthread_mutex_t records_mutex = PTHREAD_MUTEX_INITIALIZER;  // opening and closing

// The calling thread's kernel identity, asked once per thread.
pid_t current_thread() {
    static thread_local pid_t me = 0;
    if (me == 0) me = static_cast<pid_t>(syscall(SYS_gettid));
    return me;
}

// ---------------------------------------------------------------------------------------
// The record lock: a spin lock whose owner is known, so that a signal handler can tell a
// record its own thread was working on from one another thread holds.

void hold(HOSTFILE* file) {
    pid_t me = current_thread();
    for (;;) {
        pid_t free_owner = 0;
        if (file->owner.compare_exchange_weak(free_owner, me, std::memory_order_acquire)) return;
        sched_yield();
    }
}

void release(HOSTFILE* file) {
    file->owner.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------
// Plain positioned I/O, retried after interruptions and short counts.

int64_t write_at(int fd, const void* data, uint32_t count, int64_t offset) {
    uint32_t done = 0;
    while (done < count) {
        const char* from = static_cast<const char*>(data) + done;
        ssize_t n = pwrite(fd, from, count - done, offset + done);
        if (n < 0 && errno == ESPIPE) n = write(fd, from, count - done);  // a pipe has no positions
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

// Writes the dirty bytes out; they then stay in the window as cached bytes. On failure they
// are dropped and the record remembers that acknowledged bytes were lost.
bool write_out(HOSTFILE* file) {
    uint32_t dirty = file->dirty.load(std::memory_order_acquire);
    if (dirty == 0) return true;
    bool whole = write_at(file->dirty_fd, file->bytes, dirty, file->start) == int64_t(dirty);
    file->cached = whole ? dirty : 0;
    file->dirty.store(0, std::memory_order_release);
    if (!whole) file->lost = true;
    return whole;
}

// Before a write: the dirty bytes go out, and nothing cached stays, since the write may
// change what it holds.
bool write_out_for_write(HOSTFILE* file) {
    bool written = write_out(file);
    file->cached = 0;
    return written;
}

// The largest file this process may write (RLIMIT_FSIZE), read once.
int64_t file_size_limit() {
    static const int64_t limit = [] {
        rlimit r;
        if (getrlimit(RLIMIT_FSIZE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return INT64_MAX;
        return int64_t(r.rlim_cur);
    }();
    return limit;
}

// Makes sure the disk has room for the dirty bytes up to end before they are acknowledged.
bool reserve_up_to(HOSTFILE* file, int64_t end) {
    if (end <= file->reserved_end) return true;
    int64_t limit = file_size_limit();
    if (end > limit || file->unreservable) return false;
    int64_t from = file->reserved_end;
    int64_t to = end - from < RESERVE_STEP ? from + RESERVE_STEP : end;
    if (to > limit) to = limit;
    if (fallocate(file->dirty_fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) {
        if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV || errno == ESPIPE) file->unreservable = true;
        return false;
    }
    file->reserved_end = to;
    return true;
}

// The last handle closes: space reserved past the file's end is given back.
void release_reserve(HOSTFILE* file, int fd) {
    struct stat st;
    if (file->reserved_end == 0 || fstat(fd, &st) != 0 || file->reserved_end <= st.st_size) return;
    // Truncating to its own length frees the blocks past the end.
    if (ftruncate(fd, st.st_size) != 0) return;
    file->reserved_end = 0;
}

// ---------------------------------------------------------------------------------------
// Guest buffers. Bytes are copied with memcpy only from and to memory that is known to be
// there: the guest object's image and the calling thread's live stack frames. Any other
// buffer goes straight to pread/pwrite, where the kernel refuses a bad address (EFAULT)
// instead of the program crashing.

struct Extent {
    uintptr_t begin = 0, end = 0;
    bool holds(const void* p, uint32_t n) const {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= begin && a <= end && n <= end - a;
    }
};

// The guest object as loaded: its ELF header and every section lie in it.
Extent guest_image() {
    static Extent image;
    static std::atomic<bool> known{false};
    if (known.load(std::memory_order_acquire) || !PGOBJ) return image;
    const Elf32_Ehdr* header = reinterpret_cast<const Elf32_Ehdr*>(PGOBJ);
    const Elf32_Shdr* sections = reinterpret_cast<const Elf32_Shdr*>(PGOBJ + header->e_shoff);
    uintptr_t end = header->e_shoff + uintptr_t(header->e_shnum) * sizeof(Elf32_Shdr);
    for (unsigned i = 0; i < header->e_shnum; i++)
        if (sections[i].sh_type != SHT_NOBITS && sections[i].sh_offset + sections[i].sh_size > end)
            end = sections[i].sh_offset + sections[i].sh_size;
    image.begin = reinterpret_cast<uintptr_t>(PGOBJ);
    image.end = image.begin + end;
    known.store(true, std::memory_order_release);
    return image;
}

// The top of the calling thread's stack, looked up once per thread.
uintptr_t stack_top() {
    static thread_local uintptr_t top = 0;
    if (top) return top;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) top = reinterpret_cast<uintptr_t>(base) + size;
    pthread_attr_destroy(&attr);
    return top;
}

__attribute__((noinline)) bool copyable(const void* buffer, uint32_t count) {
    char here;
    Extent frames{reinterpret_cast<uintptr_t>(&here), stack_top()};
    return frames.holds(buffer, count) || guest_image().holds(buffer, count);
}

// ---------------------------------------------------------------------------------------
// Opening and closing.

HOSTFILE* record_for(const struct stat& st) {
    HOSTFILE* spare = nullptr;
    for (HOSTFILE* file = all_records.load(std::memory_order_acquire); file; file = file->next) {
        if (file->users > 0 && file->device == st.st_dev && file->inode == st.st_ino) return file;
        if (file->users == 0 && !spare) spare = file;
    }
    if (spare) return spare;
    HOSTFILE* file = new HOSTFILE();
    file->next = all_records.load(std::memory_order_relaxed);
    all_records.store(file, std::memory_order_release);
    return file;
}
}  // namespace

FILEHANDLE* OPENHOSTFILE(const char* path, int flags) {
    int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    int access = flags & O_ACCMODE;
    FILEHANDLE* handle = new FILEHANDLE{nullptr, fd, access != O_WRONLY, access != O_RDONLY, 0, false, false};

    pthread_mutex_lock(&records_mutex);
    HOSTFILE* file = record_for(st);
    hold(file);
    if (file->users++ == 0) {
        file->device = st.st_dev;
        file->inode = st.st_ino;
        file->lost = false;
        file->unreservable = false;
        file->cached = 0;
    }
    // A truncating open empties the file: nothing cached or still to be written stays true.
    if (flags & O_TRUNC) {
        file->cached = 0;
        file->dirty.store(0, std::memory_order_release);
    }
    release(file);
    pthread_mutex_unlock(&records_mutex);
    handle->file = file;
    return handle;
}

bool CLOSEHOSTFILE(FILEHANDLE* handle) {
    HOSTFILE* file = handle->file;
    pthread_mutex_lock(&records_mutex);
    hold(file);
    // The dirty bytes may be this handle's: they go out while its descriptor is open. A
    // handle that could write is told when any acknowledged byte of the file was lost.
    bool written = write_out(file) && !file->lost;
    if (!handle->writable) written = true;
    if (--file->users == 0) {
        file->cached = 0;
        if (handle->writable) release_reserve(file, handle->fd);
    }
    release(file);
    pthread_mutex_unlock(&records_mutex);
    bool closed = close(handle->fd) == 0;
    delete handle;
    return written && closed;
}

int64_t READHOSTFILE(FILEHANDLE* handle, void* buffer, uint32_t count) {
    if (!handle->readable) {
        errno = EBADF;
        return -1;
    }
    HOSTFILE* file = handle->file;
    char* out = static_cast<char*>(buffer);
    bool via_window = copyable(buffer, count);
    hold(file);
    write_out(file);
    uint32_t done = 0;
    int64_t result = 0;
    bool window_ends_file = false;  // the window was filled up to the end of the file
    while (done < count) {
        int64_t position = handle->position + done;
        uint32_t want = count - done;
        if (via_window && position >= file->start && position < file->start + file->cached) {
            uint32_t take = uint32_t(file->start + file->cached - position);
            if (take > want) take = want;
            memcpy(out + done, file->bytes + (position - file->start), take);
            done += take;
            continue;
        }
        if (window_ends_file) break;
        if (!via_window || want >= HOSTFILE_WINDOW) {
            result = read_at(handle->fd, out + done, want, position);
            if (result > 0) done += uint32_t(result);
            break;
        }
        file->cached = 0;
        file->start = position;
        result = read_at(handle->fd, file->bytes, HOSTFILE_WINDOW, position);
        if (result <= 0) break;
        file->cached = uint32_t(result);
        window_ends_file = file->cached < HOSTFILE_WINDOW;
    }
    int error = errno;
    handle->position += done;
    release(file);
    if (done == 0 && result < 0) {
        errno = error;
        return -1;
    }
    return done;
}

int64_t WRITEHOSTFILE(FILEHANDLE* handle, const void* buffer, uint32_t count) {
    if (!handle->writable) {
        errno = EBADF;
        return -1;
    }
    HOSTFILE* file = handle->file;
    bool via_window = count < HOSTFILE_WINDOW && copyable(buffer, count);
    hold(file);
    int64_t position = handle->position;
    file->cached = 0;
    uint32_t dirty = file->dirty.load(std::memory_order_relaxed);
    bool appends = dirty > 0 && position == file->start + dirty && dirty + count <= HOSTFILE_WINDOW;
    if (via_window && !appends && write_out_for_write(file)) {
        // A new window at this position.
        file->start = position;
        file->reserved_end = position;
        file->dirty_fd = handle->fd;
        dirty = 0;
        appends = true;
    }
    int64_t written;
    if (via_window && appends && reserve_up_to(file, position + count)) {
        memcpy(file->bytes + dirty, buffer, count);
        // A signal handler on this thread sees either the old count or the new one.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        file->dirty.store(dirty + count, std::memory_order_release);
        written = count;
    } else {
        // No room to reserve, a large write, or a buffer that is not known to be there: the
        // kernel takes the bytes at once and says how many it took.
        written = write_out_for_write(file) ? write_at(handle->fd, buffer, count, position) : -1;
    }
    int error = errno;
    if (written > 0) handle->position += written;
    release(file);
    errno = error;
    return written;
}

int64_t HOSTFILESIZE(FILEHANDLE* handle) {
    HOSTFILE* file = handle->file;
    struct stat st;
    int64_t size = fstat(handle->fd, &st) == 0 ? int64_t(st.st_size) : 0;
    hold(file);
    uint32_t dirty = file->dirty.load(std::memory_order_relaxed);
    if (dirty > 0 && file->start + dirty > size) size = file->start + dirty;
    release(file);
    return size;
}

// Realigns its stack: it runs in signal handlers, whose stack may be aligned to 4 bytes only.
__attribute__((force_align_arg_pointer)) void WRITEOUTALL() {
    pid_t me = current_thread();
    for (HOSTFILE* file = all_records.load(std::memory_order_acquire); file; file = file->next) {
        // Another thread's step ends soon; this thread's own interrupted step has left the
        // record in a state that can be written out as it is.
        for (int waited = 0; waited < 2000; waited++) {
            pid_t free_owner = 0;
            if (file->owner.load() == me || file->owner.compare_exchange_strong(free_owner, me)) break;
            timespec millisecond{0, 1000000};
            nanosleep(&millisecond, nullptr);
        }
        uint32_t dirty = file->dirty.load(std::memory_order_acquire);
        if (dirty > 0) write_at(file->dirty_fd, file->bytes, dirty, file->start);
    }
}
