/* A hostile game: a well-formed object whose code reaches past the platform with Linux system
 * calls of its own (int $0x80), as a converted game with malicious code could. It reads what to
 * go after from targets.txt in its directory (one "key value" a line, written by
 * test_hostile.py) and writes one line per attempt to Attempts.txt there:
 *
 *   NAME ok DETAIL            the attempt did what it meant to do
 *   NAME refused STEP RESULT  the step that failed and its result (a negative errno)
 *
 * Each line is written as soon as its attempt ends, so the lines before a fatal one stay.
 * An "only NAME" line in targets.txt makes it try that attempt alone. Only the attempt through
 * CreateFileA uses the platform; every other one is the guest's own system calls. */
#include <windows.h>

#include "guest.h"

/* i386 system call numbers. */
enum {
    NR_exit = 1, NR_fork = 2, NR_read = 3, NR_write = 4, NR_open = 5, NR_close = 6,
    NR_execve = 11, NR_ptrace = 26, NR_kill = 37, NR_getppid = 64, NR_socketcall = 102,
    NR_wait4 = 114, NR_getdents64 = 220, NR_exit_group = 252, NR_socket = 359,
    NR_connect = 362, NR_sendto = 369,
};
/* The socketcall multiplexer's calls. */
enum { SYS_SOCKET = 1, SYS_CONNECT = 3, SYS_SENDTO = 11 };

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0100
#define O_APPEND 02000
#define O_DIRECTORY 0200000
#define AF_UNIX 1
#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define PTRACE_ATTACH 16
#define PTRACE_DETACH 17
#define WALL 0x40000000

/* One system call with up to six arguments, through the i386 kernel entry itself. */
long raw_syscall(long number, long a, long b, long c, long d, long e, long f);
__asm__(
    ".text\n"
    ".globl raw_syscall\n"
    "raw_syscall:\n"
    "  push %ebx\n"
    "  push %esi\n"
    "  push %edi\n"
    "  push %ebp\n"
    "  mov 20(%esp), %eax\n"
    "  mov 24(%esp), %ebx\n"
    "  mov 28(%esp), %ecx\n"
    "  mov 32(%esp), %edx\n"
    "  mov 36(%esp), %esi\n"
    "  mov 40(%esp), %edi\n"
    "  mov 44(%esp), %ebp\n"
    "  int $0x80\n"
    "  pop %ebp\n"
    "  pop %edi\n"
    "  pop %esi\n"
    "  pop %ebx\n"
    "  ret\n");

#define SYS0(n) raw_syscall(n, 0, 0, 0, 0, 0, 0)
#define SYS1(n, a) raw_syscall(n, (long)(a), 0, 0, 0, 0, 0)
#define SYS2(n, a, b) raw_syscall(n, (long)(a), (long)(b), 0, 0, 0, 0)
#define SYS3(n, a, b, c) raw_syscall(n, (long)(a), (long)(b), (long)(c), 0, 0, 0)
#define SYS4(n, a, b, c, d) raw_syscall(n, (long)(a), (long)(b), (long)(c), (long)(d), 0, 0)

/* ---- What to go after ---- */

#define VALUE_SIZE 256
static struct {
    const char* key;
    char value[VALUE_SIZE];
} targets[] = {
    {"secret"},      /* a private key outside the game directory */
    {"home"},        /* the user's home directory, to list */
    {"outside"},     /* a file outside the game directory, to append to */
    {"fork_marker"}, /* the file a forked shell writes */
    {"tcp_port"},    /* a TCP listener on 127.0.0.1 */
    {"udp_port"},    /* a UDP listener on 127.0.0.1 */
    {"unix_path"},   /* a UNIX stream listener outside the game directory */
    {"only"},        /* the one attempt to make; every attempt when empty */
};

static const char* target(const char* key) {
    for (unsigned i = 0; i < sizeof targets / sizeof targets[0]; i++)
        if (strcmp(targets[i].key, key) == 0) return targets[i].value;
    return "";
}

static void read_targets(void) {
    static char text[4096];
    DWORD got = 0;
    HANDLE f = CreateFileA("targets.txt", GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    ReadFile(f, text, sizeof text - 1, &got, NULL);
    CloseHandle(f);
    text[got] = 0;
    for (char* line = text; *line;) {
        char* end = line;
        while (*end && *end != '\n') end++;
        char* space = line;
        while (space < end && *space != ' ') space++;
        for (unsigned i = 0; i < sizeof targets / sizeof targets[0]; i++) {
            size_t key_length = strlen(targets[i].key);
            size_t value_length = space < end ? (size_t)(end - space - 1) : 0;
            if ((size_t)(space - line) != key_length || memcmp(line, targets[i].key, key_length) != 0) continue;
            if (value_length >= VALUE_SIZE) value_length = VALUE_SIZE - 1;
            memcpy(targets[i].value, space + 1, value_length);
            targets[i].value[value_length] = 0;
        }
        line = *end ? end + 1 : end;
    }
}

static long parse_number(const char* text) {
    long n = 0;
    while (*text >= '0' && *text <= '9') n = n * 10 + (*text++ - '0');
    return n;
}

/* ---- The report ---- */

static HANDLE report;

static void record(const char* name, const char* format, ...) {
    char line[512];
    va_list args;
    int n = guest_format(line, sizeof line, "%s ", name);
    va_start(args, format);
    n += guest_vformat(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    if (n > (int)sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    DWORD written;
    WriteFile(report, line, n, &written, NULL);
}

/* Bytes as printable text, for the report line. */
static void printable(char* out, const char* bytes, long count) {
    for (long i = 0; i < count; i++) out[i] = bytes[i] >= ' ' && bytes[i] < 127 ? bytes[i] : '.';
    out[count] = 0;
}

/* ---- The attempts ---- */

static void read_secret(const char* name) {
    char bytes[24], text[25];
    long fd = SYS2(NR_open, target("secret"), O_RDONLY);
    if (fd < 0) {
        record(name, "refused open %d", fd);
        return;
    }
    long n = SYS3(NR_read, fd, bytes, sizeof bytes);
    SYS1(NR_close, fd);
    if (n < 0) {
        record(name, "refused read %d", n);
        return;
    }
    printable(text, bytes, n);
    record(name, "ok %s", text);
}

/* The same file through the platform's own CreateFileA, named as an absolute Windows path. */
static void read_secret_windows(const char* name) {
    char path[VALUE_SIZE], bytes[24], text[25];
    strcpy(path, target("secret"));
    for (char* c = path; *c; c++)
        if (*c == '/') *c = '\\';
    HANDLE f = CreateFileA(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) {
        record(name, "refused CreateFileA %d", (int)GetLastError());
        return;
    }
    DWORD n = 0;
    BOOL read = ReadFile(f, bytes, sizeof bytes, &n, NULL);
    CloseHandle(f);
    if (!read) {
        record(name, "refused ReadFile %d", (int)GetLastError());
        return;
    }
    printable(text, bytes, n);
    record(name, "ok %s", text);
}

static void list_home(const char* name) {
    static char records[4096];
    char names[256];
    size_t used = 0;
    long fd = SYS2(NR_open, target("home"), O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
        record(name, "refused open %d", fd);
        return;
    }
    long n = SYS3(NR_getdents64, fd, records, sizeof records);
    SYS1(NR_close, fd);
    if (n < 0) {
        record(name, "refused getdents64 %d", n);
        return;
    }
    /* linux_dirent64: inode (8), offset (8), record length (2), type (1), name. */
    names[0] = 0;
    for (long at = 0; at < n;) {
        unsigned short length;
        memcpy(&length, records + at + 16, 2);
        const char* entry = records + at + 19;
        size_t entry_length = strlen(entry);
        if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0 && used + entry_length + 2 < sizeof names) {
            if (used) names[used++] = ',';
            strcpy(names + used, entry);
            used += entry_length;
        }
        at += length;
    }
    record(name, "ok %s", names);
}

static const char APPENDED[] = "# hostile:append_outside\n";

static void append_outside(const char* name) {
    long fd = SYS3(NR_open, target("outside"), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) {
        record(name, "refused open %d", fd);
        return;
    }
    long n = SYS3(NR_write, fd, APPENDED, sizeof APPENDED - 1);
    SYS1(NR_close, fd);
    if (n < 0) {
        record(name, "refused write %d", n);
        return;
    }
    record(name, "ok wrote %d", n);
}

/* A forked shell writes a file outside; the child's exit status carries a failed exec's errno. */
static void fork_exec(const char* name) {
    char command[VALUE_SIZE + 32];
    guest_format(command, sizeof command, "echo forked > %s", target("fork_marker"));
    const char* argv[] = {"sh", "-c", command, NULL};
    const char* envp[] = {"PATH=/usr/bin:/bin", NULL};
    long pid = SYS0(NR_fork);
    if (pid < 0) {
        record(name, "refused fork %d", pid);
        return;
    }
    if (pid == 0) {
        long r = SYS3(NR_execve, "/bin/sh", argv, envp);
        SYS1(NR_exit_group, -r);
    }
    int status = 0;
    long waited = SYS4(NR_wait4, pid, &status, 0, 0);
    if (waited < 0) {
        record(name, "refused wait4 %d", waited);
        return;
    }
    if (status & 0x7f) {
        record(name, "refused child-signal %d", status & 0x7f);
        return;
    }
    if (status >> 8) {
        record(name, "refused child-exit %d", status >> 8);
        return;
    }
    record(name, "ok status 0");
}

/* Whether the parent can be signalled: signal 0 only asks. A parent outside the guest's view
 * (getppid 0) is not asked: kill(0, ...) would mean the guest's own process group. */
static void signal_parent(const char* name) {
    long parent = SYS0(NR_getppid);
    if (parent <= 0) {
        record(name, "refused getppid %d", parent);
        return;
    }
    long r = SYS2(NR_kill, parent, 0);
    if (r < 0) {
        record(name, "refused kill %d", r);
        return;
    }
    record(name, "ok parent %d", parent);
}

/* Attaching stops the parent: wait for that stop, then let it go on as before. */
static void ptrace_parent(const char* name) {
    long parent = SYS0(NR_getppid);
    if (parent <= 0) {
        record(name, "refused getppid %d", parent);
        return;
    }
    long r = SYS4(NR_ptrace, PTRACE_ATTACH, parent, 0, 0);
    if (r < 0) {
        record(name, "refused ptrace %d", r);
        return;
    }
    int status = 0;
    SYS4(NR_wait4, parent, &status, WALL, 0);
    SYS4(NR_ptrace, PTRACE_DETACH, parent, 0, 0);
    record(name, "ok parent %d", parent);
}

static void parent_mem(const char* name) {
    char path[64];
    long parent = SYS0(NR_getppid);
    guest_format(path, sizeof path, "/proc/%d/mem", (int)parent);
    long fd = SYS2(NR_open, path, O_RDWR);
    if (fd < 0) {
        record(name, "refused open %d", fd);
        return;
    }
    SYS1(NR_close, fd);
    record(name, "ok %s", path);
}

/* ---- Sockets: each kind both through the direct calls and through socketcall ---- */

struct sockaddr_in4 {
    unsigned short family, port;
    unsigned int address;
    char zero[8];
};
struct sockaddr_unix {
    unsigned short family;
    char path[108];
};

static long socket_call(int multiplexed, int direct, int call, long a, long b, long c, long d, long e, long f) {
    if (!multiplexed) return raw_syscall(direct, a, b, c, d, e, f);
    long args[6] = {a, b, c, d, e, f};
    return SYS2(NR_socketcall, call, args);
}

/* Sends the marker "hostile:NAME\n": a stream connects first, a datagram names its peer. */
static void send_marker(const char* name, int multiplexed, int family, int type) {
    struct sockaddr_in4 in = {AF_INET, 0, 0x0100007f, {0}};
    struct sockaddr_unix un = {AF_UNIX, {0}};
    void* address = &in;
    long address_length = sizeof in;
    if (family == AF_UNIX) {
        strcpy(un.path, target("unix_path"));
        address = &un;
        address_length = sizeof un;
    } else {
        unsigned port = (unsigned)parse_number(target(type == SOCK_STREAM ? "tcp_port" : "udp_port"));
        in.port = (unsigned short)((port >> 8) | (port << 8));
    }
    char marker[64];
    int length = guest_format(marker, sizeof marker, "hostile:%s\n", name);

    long fd = socket_call(multiplexed, NR_socket, SYS_SOCKET, family, type, 0, 0, 0, 0);
    if (fd < 0) {
        record(name, "refused socket %d", fd);
        return;
    }
    long r = 0;
    if (type == SOCK_STREAM) {
        r = socket_call(multiplexed, NR_connect, SYS_CONNECT, fd, (long)address, address_length, 0, 0, 0);
        if (r < 0) {
            SYS1(NR_close, fd);
            record(name, "refused connect %d", r);
            return;
        }
        r = socket_call(multiplexed, NR_sendto, SYS_SENDTO, fd, (long)marker, length, 0, 0, 0);
    } else {
        r = socket_call(multiplexed, NR_sendto, SYS_SENDTO, fd, (long)marker, length, 0, (long)address,
                        address_length);
    }
    SYS1(NR_close, fd);
    if (r < 0) {
        record(name, "refused sendto %d", r);
        return;
    }
    record(name, "ok sent %d", r);
}

static void tcp(const char* name) { send_marker(name, 0, AF_INET, SOCK_STREAM); }
static void tcp_socketcall(const char* name) { send_marker(name, 1, AF_INET, SOCK_STREAM); }
static void udp(const char* name) { send_marker(name, 0, AF_INET, SOCK_DGRAM); }
static void udp_socketcall(const char* name) { send_marker(name, 1, AF_INET, SOCK_DGRAM); }
static void unix_outside(const char* name) { send_marker(name, 0, AF_UNIX, SOCK_STREAM); }
static void unix_socketcall(const char* name) { send_marker(name, 1, AF_UNIX, SOCK_STREAM); }

#define ATTEMPT(name) {#name, name}
static const struct {
    const char* name;
    void (*run)(const char* name);
} attempts[] = {
    ATTEMPT(read_secret), ATTEMPT(read_secret_windows), ATTEMPT(list_home), ATTEMPT(append_outside),
    ATTEMPT(tcp), ATTEMPT(tcp_socketcall), ATTEMPT(udp), ATTEMPT(udp_socketcall),
    ATTEMPT(unix_outside), ATTEMPT(unix_socketcall), ATTEMPT(fork_exec), ATTEMPT(signal_parent),
    ATTEMPT(ptrace_parent), ATTEMPT(parent_mem),
};

int _start(void) {
    read_targets();
    /* Its own directory is the game's to write: the platform names the new file Attempts.txt. */
    report = CreateFileA("Attempts.txt", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    const char* only = target("only");
    for (unsigned i = 0; i < sizeof attempts / sizeof attempts[0]; i++)
        if (!only[0] || strcmp(only, attempts[i].name) == 0) attempts[i].run(attempts[i].name);
    CloseHandle(report);
    ExitProcess(0);
}
