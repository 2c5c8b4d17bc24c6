// The cost of small WriteFile calls, side by side in one run:
//   stdio      the former way: each handle a host stream, a registry lookup and fwrite into
//              the stream's 4 KiB buffer (what a signal or crash lost)
//   WriteFile  the platform's entry: the file's own window, disk space reserved before a
//              write is acknowledged, written out by pwrite
//   pwrite     one system call per call, for reference: what writing every call through
//              would cost
// Each writes `calls` records (default 100,000) of 1 to 64 bytes into a file in the current
// directory, then closes it; reports nanoseconds per call and checks the file's bytes.
// usage: bench_writefile [calls]
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <unordered_set>

#include "win32/entries.h"
#include "win32/trace.h"

namespace {

double seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

uint32_t record_size(int i) {
    return 1 + uint32_t(i * 37 % 64);
}

// The bytes every variant writes, for the check.
std::string expected(int calls, const char* data) {
    std::string all;
    for (int i = 0; i < calls; i++) all.append(data, record_size(i));
    return all;
}

// The former WriteFile: a registry of open streams under a read lock, then fwrite.
pthread_rwlock_t streams_lock = PTHREAD_RWLOCK_INITIALIZER;
std::unordered_set<FILE*> open_streams;

bool stdio_write(FILE* file, const void* buffer, uint32_t size, uint32_t* written) {
    pthread_rwlock_rdlock(&streams_lock);
    bool open = open_streams.count(file) != 0;
    size_t count = open ? fwrite(buffer, 1, size, file) : 0;
    pthread_rwlock_unlock(&streams_lock);
    *written = uint32_t(count);
    return count > 0 || (open && !ferror(file));
}

double run_stdio(int calls, const char* data) {
    double start = seconds();
    FILE* file = fopen("bench-stdio.dat", "wb");
    open_streams.insert(file);
    for (int i = 0; i < calls; i++) {
        uint32_t written;
        stdio_write(file, data, record_size(i), &written);
    }
    open_streams.erase(file);
    fclose(file);
    return seconds() - start;
}

double run_writefile(int calls, const char* data) {
    double start = seconds();
    HANDLE h = CreateFileA("bench-writefile.dat", 0x40000000u, 0, nullptr, 2, 0x80, nullptr);
    for (int i = 0; i < calls; i++) {
        DWORD written;
        WriteFile(h, data, record_size(i), &written, nullptr);
    }
    CloseHandle(h);
    return seconds() - start;
}

double run_pwrite(int calls, const char* data) {
    double start = seconds();
    int fd = open("bench-pwrite.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t position = 0;
    for (int i = 0; i < calls; i++) position += pwrite(fd, data, record_size(i), position);
    close(fd);
    return seconds() - start;
}

bool holds(const char* path, const std::string& bytes) {
    FILE* file = fopen(path, "rb");
    if (!file) return false;
    std::string got(bytes.size() + 1, '\0');
    size_t n = fread(&got[0], 1, got.size(), file);
    fclose(file);
    return n == bytes.size() && memcmp(got.data(), bytes.data(), n) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? atoi(argv[1]) : 100000;
    char data[64];
    for (int i = 0; i < 64; i++) data[i] = char('a' + i % 26);
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    // CreateFileA tells on standard output that a file it creates did not exist yet.
    freopen("/dev/null", "w", stdout);

    struct Variant {
        const char* name;
        double (*run)(int, const char*);
        const char* path;
        double best;
    } variants[] = {{"stdio", run_stdio, "bench-stdio.dat", 1e9},
                    {"WriteFile", run_writefile, "Bench-writefile.dat", 1e9},
                    {"pwrite", run_pwrite, "bench-pwrite.dat", 1e9}};
    // Rounds alternate between the variants, so that a busy machine weighs on all alike.
    for (int round = 0; round < 5; round++)
        for (Variant& v : variants) {
            double t = v.run(calls, data);
            if (t < v.best) v.best = t;
        }
    std::string bytes = expected(calls, data);
    fprintf(stderr, "%d WriteFile calls of 1 to 64 bytes (%zu bytes), best of 5 rounds:\n", calls, bytes.size());
    for (Variant& v : variants) {
        fprintf(stderr, "  %-10s %8.1f ns per call  %7.2f ms in all  %s\n", v.name, v.best * 1e9 / calls, v.best * 1e3,
                holds(v.path, bytes) ? "bytes ok" : "BYTES DIFFER");
        unlink(v.path);
    }
    return 0;
}
