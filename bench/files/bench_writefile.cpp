// What the game's file calls cost, side by side in one run, two ways:
//   window     the platform's former way, rebuilt here as it was: every open file had a 64 KiB
//              window under an owner-tagged spin lock; small writes were copied into it after
//              disk space was reserved for them (fallocate, in 4 KiB steps), and the window
//              went out by pwrite when it was full and at CloseHandle, which also gave back the
//              space reserved past the end; small reads were served from the same window
//   WriteFile  the platform's entries as they are: CreateFileA, WriteFile, ReadFile and
//              CloseHandle (one pwrite per WriteFile, one pread per ReadFile)
// over what a game does with its files:
//   saves         the demo's save (demo/files.c): SAVE.DAT created, its 43 bytes of text in
//                 one WriteFile, closed; then its log (a dozen lines, 640 bytes) the same way
//   level change  4,000 writes of 1 to 64 bytes (about 130 KB) into one file, from its
//                 creation to its CloseHandle, as a game that writes its state record by
//                 record when a level ends
//   level load    the same file read back in the same 4,000 pieces
//   small writes  100,000 writes of 1 to 64 bytes: the cost of one call
// The two ways take turns repetition by repetition, so that a busy machine (and a busy disk)
// weighs on both alike. Each repetition is timed alone; the median and the best are shown, and every file's bytes (and
// every piece read back) are checked.
// usage: bench_writefile [rounds]
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

#include "win32/entries.h"
#include "win32/trace.h"

namespace {

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;

double seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// ---------------------------------------------------------------------------------------
// The former window, with what each call went through: the handle registry, the record's
// spin lock, the copy, the reservation.

constexpr uint32_t WINDOW = 65536;
constexpr int64_t RESERVE_STEP = 4096;

struct Windowed {
    int fd;
    int64_t position;
    std::atomic<pid_t> owner;
    int64_t start;
    uint32_t cached;
    uint32_t dirty;
    int64_t reserved_end;
    char bytes[WINDOW];
};

pthread_rwlock_t handles_lock = PTHREAD_RWLOCK_INITIALIZER;
std::unordered_set<Windowed*> open_handles;

pid_t current_thread() {
    static thread_local pid_t me = 0;
    if (me == 0) me = pid_t(syscall(SYS_gettid));
    return me;
}

void hold(Windowed* file) {
    pid_t me = current_thread();
    for (;;) {
        pid_t free_owner = 0;
        if (file->owner.compare_exchange_weak(free_owner, me, std::memory_order_acquire)) return;
        sched_yield();
    }
}

void release(Windowed* file) {
    file->owner.store(0, std::memory_order_release);
}

void write_out(Windowed* file) {
    if (file->dirty == 0) return;
    ssize_t ignored = pwrite(file->fd, file->bytes, file->dirty, file->start);
    (void)ignored;
    file->dirty = 0;
}

bool reserve_up_to(Windowed* file, int64_t end) {
    if (end <= file->reserved_end) return true;
    int64_t from = file->reserved_end;
    int64_t to = end - from < RESERVE_STEP ? from + RESERVE_STEP : end;
    if (fallocate(file->fd, FALLOC_FL_KEEP_SIZE, from, to - from) != 0) return false;
    file->reserved_end = to;
    return true;
}

Windowed* window_open(const char* path, int flags) {
    Windowed* file = new Windowed();
    file->fd = open(path, flags | O_CLOEXEC, 0666);
    struct stat st;
    if (file->fd < 0 || fstat(file->fd, &st) != 0) abort();
    pthread_rwlock_wrlock(&handles_lock);
    open_handles.insert(file);
    pthread_rwlock_unlock(&handles_lock);
    return file;
}

void window_write(Windowed* file, const void* data, uint32_t count) {
    pthread_rwlock_rdlock(&handles_lock);
    if (!open_handles.count(file)) abort();
    hold(file);
    file->cached = 0;
    bool appends = file->dirty > 0 && file->position == file->start + file->dirty && file->dirty + count <= WINDOW;
    if (!appends) {
        write_out(file);
        file->start = file->position;
        file->reserved_end = file->position;
    }
    if (!reserve_up_to(file, file->position + count)) abort();
    memcpy(file->bytes + file->dirty, data, count);
    file->dirty += count;
    file->position += count;
    release(file);
    pthread_rwlock_unlock(&handles_lock);
}

void window_read(Windowed* file, void* data, uint32_t count) {
    pthread_rwlock_rdlock(&handles_lock);
    if (!open_handles.count(file)) abort();
    hold(file);
    write_out(file);
    char* out = static_cast<char*>(data);
    uint32_t done = 0;
    while (done < count) {
        int64_t at = file->position + done;
        if (at >= file->start && at < file->start + file->cached) {
            uint32_t take = uint32_t(file->start + file->cached - at);
            if (take > count - done) take = count - done;
            memcpy(out + done, file->bytes + (at - file->start), take);
            done += take;
            continue;
        }
        ssize_t n = pread(file->fd, file->bytes, WINDOW, at);
        if (n <= 0) break;
        file->start = at;
        file->cached = uint32_t(n);
    }
    file->position += done;
    release(file);
    pthread_rwlock_unlock(&handles_lock);
}

void window_close(Windowed* file) {
    pthread_rwlock_wrlock(&handles_lock);
    open_handles.erase(file);
    pthread_rwlock_unlock(&handles_lock);
    hold(file);
    write_out(file);
    struct stat st;
    if (file->reserved_end > 0 && fstat(file->fd, &st) == 0 && file->reserved_end > st.st_size)
        if (ftruncate(file->fd, st.st_size) != 0) abort();
    release(file);
    close(file->fd);
    delete file;
}

// ---------------------------------------------------------------------------------------
// The two ways behind one set of calls.

struct Way {
    const char* name;
    const char* prefix;  // of its files' names, so that each way has files of its own
    void* (*create)(const char* name);
    void* (*open_existing)(const char* name);
    void (*write)(void* file, const void* data, uint32_t count);
    void (*read)(void* file, void* data, uint32_t count);
    void (*close)(void* file);
    const char* (*host_name)(const char* name);  // the file the name was created as
};

void* window_create(const char* name) { return window_open(name, O_WRONLY | O_CREAT | O_TRUNC); }
void* window_open_existing(const char* name) { return window_open(name, O_RDONLY); }
void window_write_any(void* f, const void* d, uint32_t n) { window_write(static_cast<Windowed*>(f), d, n); }
void window_read_any(void* f, void* d, uint32_t n) { window_read(static_cast<Windowed*>(f), d, n); }
void window_close_any(void* f) { window_close(static_cast<Windowed*>(f)); }
const char* same_name(const char* name) { return name; }

void* entry_create(const char* name) {
    return CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0x80, nullptr);
}
void* entry_open_existing(const char* name) {
    return CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0x80, nullptr);
}
void entry_write(void* f, const void* d, uint32_t n) {
    DWORD written;
    if (!WriteFile(f, d, n, &written, nullptr) || written != n) abort();
}
void entry_read(void* f, void* d, uint32_t n) {
    DWORD got;
    if (!ReadFile(f, d, n, &got, nullptr)) abort();
}
void entry_close(void* f) { CloseHandle(f); }

// A name the platform creates takes a capital first letter, as a Windows name looked up
// without regard to letter case would be written.
const char* capitalised(const char* name) {
    static char host[64];
    snprintf(host, sizeof host, "%s", name);
    if (host[0] >= 'a' && host[0] <= 'z') host[0] = char(host[0] - 'a' + 'A');
    return host;
}

const Way WAYS[] = {
    {"window", "window-", window_create, window_open_existing, window_write_any, window_read_any, window_close_any, same_name},
    {"WriteFile", "entry-", entry_create, entry_open_existing, entry_write, entry_read, entry_close, capitalised},
};
constexpr int WAY_COUNT = sizeof WAYS / sizeof WAYS[0];

// The name of one of the way's files, as the way opens it (valid until the next call).
const char* name_for(const Way& way, const char* base) {
    static char name[64];
    snprintf(name, sizeof name, "%s%s", way.prefix, base);
    return name;
}

// The same file's name on the host.
const char* host_name(const Way& way, const char* base) {
    return way.host_name(name_for(way, base));
}

// ---------------------------------------------------------------------------------------
// What a game does.

uint32_t record_size(int i) {
    return 1 + uint32_t(i * 37 % 64);
}

char g_data[64];
char g_log[640];

std::string records(int count) {
    std::string all;
    for (int i = 0; i < count; i++) all.append(g_data, record_size(i));
    return all;
}

constexpr char SAVE_TEXT[] = "# Vantor Cup demo\r\nBEST 123456\r\nRACES 42\r\n";

// The game formats what it writes in buffers of its own stack, as the demo does.
void save_game(const Way& way) {
    char text[sizeof SAVE_TEXT];
    memcpy(text, SAVE_TEXT, sizeof text);
    void* save = way.create(name_for(way, "save.dat"));
    way.write(save, text, sizeof SAVE_TEXT - 1);
    way.close(save);
    char log[sizeof g_log];
    memcpy(log, g_log, sizeof log);
    void* log_file = way.create(name_for(way, "autolog.txt"));
    way.write(log_file, log, sizeof log);
    way.close(log_file);
}

void write_records(const Way& way, const char* name, int count) {
    char record[sizeof g_data];
    memcpy(record, g_data, sizeof record);
    void* file = way.create(name_for(way, name));
    for (int i = 0; i < count; i++) way.write(file, record, record_size(i));
    way.close(file);
}

// Whether every piece each way read back was the record written.
bool g_reads_ok[WAY_COUNT];

void read_records(const Way& way, const char* name, int count) {
    char buffer[64];
    void* file = way.open_existing(name_for(way, name));
    for (int i = 0; i < count; i++) {
        way.read(file, buffer, record_size(i));
        if (memcmp(buffer, g_data, record_size(i)) != 0) g_reads_ok[&way - WAYS] = false;
    }
    way.close(file);
}

std::string host_file(const char* path) {
    std::string bytes;
    FILE* file = fopen(path, "rb");
    if (!file) return bytes;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
    fclose(file);
    return bytes;
}

// One repetition of a scenario: what a game does once.
void save_once(const Way& way) { save_game(way); }
void level_change_once(const Way& way) { write_records(way, "level.dat", 4000); }
void level_load_once(const Way& way) { read_records(way, "level.dat", 4000); }
void small_writes_once(const Way& way) { write_records(way, "small.dat", 100000); }

struct Scenario {
    const char* name;
    const char* unit;   // what a figure is per
    int repetitions;    // per way and round, each timed alone
    int calls;          // the calls a repetition makes: figures are per call when this is not 1
    void (*once)(const Way& way);
    int records;        // what the files hold afterwards (0: a save)
    const char* file;
    std::vector<double> times[WAY_COUNT];
    bool bytes_ok[WAY_COUNT];
};

// Whether the files a scenario leaves hold the bytes written.
bool check_bytes(const Way& way, const Scenario& s) {
    if (s.once == level_load_once) return g_reads_ok[&way - WAYS];
    if (s.records == 0)
        return host_file(host_name(way, "save.dat")) == SAVE_TEXT &&
               host_file(host_name(way, "autolog.txt")) == std::string(g_log, sizeof g_log);
    return host_file(host_name(way, s.file)) == records(s.records);
}

void remove_files(const Way& way) {
    for (const char* name : {"save.dat", "autolog.txt", "level.dat", "small.dat"}) unlink(host_name(way, name));
}

void load_average(double load[3]) {
    FILE* file = fopen("/proc/loadavg", "r");
    if (!file || fscanf(file, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = -1;
    if (file) fclose(file);
}
}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 10;
    for (int i = 0; i < 64; i++) g_data[i] = char('a' + i % 26);
    for (size_t i = 0; i < sizeof g_log; i++) g_log[i] = i % 40 == 39 ? '\n' : char('A' + i % 26);
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    // CreateFileA tells on standard output that a file it creates did not exist yet.
    FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;

    Scenario scenarios[] = {
        {"saves", "save", 20, 1, save_once, 0, nullptr, {}, {}},
        {"level change", "level change", 10, 1, level_change_once, 4000, "level.dat", {}, {}},
        {"level load", "level load", 10, 1, level_load_once, 4000, "level.dat", {}, {}},
        {"small writes", "call", 1, 100000, small_writes_once, 100000, "small.dat", {}, {}},
    };
    double before[3];
    load_average(before);
    // A level is loaded from the file the same way wrote just before.
    for (int round = 0; round < rounds; round++)
        for (Scenario& s : scenarios) {
            for (bool& ok : g_reads_ok) ok = true;
            for (int i = 0; i < s.repetitions; i++)
                for (int w = 0; w < WAY_COUNT; w++) {
                    double start = seconds();
                    s.once(WAYS[w]);
                    s.times[w].push_back((seconds() - start) / s.calls);
                }
            for (int w = 0; w < WAY_COUNT; w++) s.bytes_ok[w] = check_bytes(WAYS[w], s);
        }
    double after[3];
    load_average(after);

    fprintf(stderr, "%d rounds, the ways in turn; load average %.2f %.2f %.2f before, %.2f %.2f %.2f after\n",
            rounds, before[0], before[1], before[2], after[0], after[1], after[2]);
    fprintf(stderr, "microseconds, median (best):\n");
    for (Scenario& s : scenarios) {
        double median[WAY_COUNT];
        fprintf(stderr, "  %-12s per %-12s", s.name, s.unit);
        for (int w = 0; w < WAY_COUNT; w++) {
            std::vector<double>& t = s.times[w];
            std::sort(t.begin(), t.end());
            median[w] = t[t.size() / 2];
            fprintf(stderr, "  %-9s %9.2f (%9.2f)%s", WAYS[w].name, median[w] * 1e6, t[0] * 1e6,
                    s.bytes_ok[w] ? "" : " BYTES DIFFER");
        }
        fprintf(stderr, "  WriteFile/window %.2f\n", median[1] / median[0]);
    }
    for (const Way& way : WAYS) remove_files(way);
    return 0;
}
