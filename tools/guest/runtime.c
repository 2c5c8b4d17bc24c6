/* Freestanding runtime for test guests: memory and string helpers, formatting, and the
 * ok() checks with their report file. */
#include <windows.h>

#include "guest.h"

/* Copies forward one byte at a time, so it is only correct where writing a destination byte cannot
   overwrite a source byte not yet read; memmove handles the other overlaps. */
void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = dst;
    const unsigned char* s = src;
    /* With the destination below the source, a forward copy reads each byte before it is
       overwritten, so memcpy is enough; otherwise the loop copies from the last byte back to the
       first. */
    if (d < s) return memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void* memset(void* dst, int c, size_t n) {
    unsigned char* d = dst;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

int memcmp(const void* a, const void* b, size_t n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) a++, b++;
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n; n--, a++, b++) {
        /* Stops at the first difference or at a terminator both strings share, so no byte past the
           end of equal strings is read. */
        if (*a != *b || !*a) return (unsigned char)*a - (unsigned char)*b;
    }
    return 0;
}

char* strcpy(char* dst, const char* src) {
    char* d = dst;
    while ((*d++ = *src++)) {
    }
    return dst;
}

/* Output into a bounded buffer that counts what would have been written. */
struct sink {
    char* out;
    size_t size;
    /* Counts every character offered, including those dropped once out is full, so the formatter
       can return the length the whole text needs. */
    size_t len;
};

static void put(struct sink* s, char c) {
    /* Keeps the last byte for the terminator: with size 4 only indices 0 to 2 are ever written. */
    if (s->len + 1 < s->size) s->out[s->len] = c;
    s->len++;
}

static void put_padded(struct sink* s, const char* text, size_t n, int width, int left, char pad) {
    /* Number of pad characters, e.g. width 5 and 2 characters of text give 3; text at least as
       wide as the field gets none. */
    int fill = width > (int)n ? width - (int)n : 0;
    if (!left)
        while (fill-- > 0) put(s, pad);
    for (size_t i = 0; i < n; i++) put(s, text[i]);
    /* Left-justified text is padded after it, and only with spaces. */
    if (left)
        while (fill-- > 0) put(s, ' ');
}

/* Produces the digits least significant first into tmp, then copies them reversed into buf, which
   is not terminated; returns how many. The do-while yields at least one digit, so 0 prints as "0";
   e.g. 255 in base 16 gives "ff" and 2. */
static size_t digits(unsigned long value, unsigned base, int upper, char* buf) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[16];
    size_t n = 0;
    do {
        tmp[n++] = set[value % base];
        value /= base;
    } while (value);
    for (size_t i = 0; i < n; i++) buf[i] = tmp[n - 1 - i];
    return n;
}

int guest_vformat(char* out, size_t size, const char* format, va_list args) {
    struct sink s = {out, size, 0};
    for (const char* f = format; *f; f++) {
        if (*f != '%') {
            put(&s, *f);
            continue;
        }
        int left = 0, alt = 0, width = 0;
        char pad = ' ';
        /* Flags may come in any order and repeat; width follows as decimal digits, and any 'l' is
           skipped because every integer conversion reads a long. */
        for (f++; *f == '-' || *f == '0' || *f == '#'; f++) {
            if (*f == '-') left = 1;
            if (*f == '0') pad = '0';
            if (*f == '#') alt = 1;
        }
        while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
        while (*f == 'l') f++;
        char buf[24];
        size_t n = 0;
        switch (*f) {
        case 'd':
        case 'i': {
            long v = va_arg(args, long);
            /* Subtracting from 0UL gives the magnitude even for the most negative long, whose
               negation as a long would overflow. */
            unsigned long mag = v < 0 ? 0UL - (unsigned long)v : (unsigned long)v;
            if (v < 0) buf[n++] = '-';
            n += digits(mag, 10, 0, buf + n);
            break;
        }
        case 'u': n = digits(va_arg(args, unsigned long), 10, 0, buf); break;
        case 'x':
        case 'X':
            /* The '#' prefix takes the case of the conversion: "0x" for %x, "0X" for %X. */
            if (alt) buf[n++] = '0', buf[n++] = *f;
            n += digits(va_arg(args, unsigned long), 16, *f == 'X', buf + n);
            break;
        case 'p':
            buf[n++] = '0', buf[n++] = 'x';
            n += digits((unsigned long)va_arg(args, void*), 16, 0, buf + n);
            break;
        case 'c': buf[n++] = (char)va_arg(args, int); break;
        case 's': {
            const char* str = va_arg(args, const char*);
            if (!str) str = "(null)";
            put_padded(&s, str, strlen(str), width, left, ' ');
            /* The string was already written with its padding, so continue skips the shared
               put_padded below. */
            continue;
        }
        case '%': buf[n++] = '%'; break;
        /* An unknown conversion is echoed as '%' and its character; when the format ends right
           after the '%' and flags, f steps back so the loop's f++ lands on the terminator and the
           loop ends. */
        default: buf[n++] = '%', buf[n++] = *f; if (!*f) f--; break;
        }
        /* Zero padding applies only to right-justified numbers; a '-' flag pads with spaces. */
        put_padded(&s, buf, n, width, left, left ? ' ' : pad);
    }
    /* The terminator goes after the text, or on the last byte when the text was cut; e.g. size 4
       and "hello" leave "hel" and return 5. A size of 0 writes nothing. */
    if (size) out[s.len < size ? s.len : size - 1] = '\0';
    return (int)s.len;
}

int guest_format(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = guest_vformat(out, size, format, args);
    va_end(args);
    return n;
}

/* Failure messages, kept until guest_finish writes them. */
static char g_log[16384];
/* Length of the messages, excluding any terminator; the next message starts here and overwrites
   it. */
static size_t g_log_len;
static int g_checks;
static int g_failures;

void ok_at(const char* file, int line, int condition, const char* format, ...) {
    /* Every call counts as a check, passing or not; only failures are logged. */
    g_checks++;
    if (condition) return;
    g_failures++;
    /* Once only one byte is left, later failures are still counted but their messages are dropped. */
    if (g_log_len >= sizeof g_log - 1) return;
    size_t room = sizeof g_log - g_log_len;
    int n = guest_format(g_log + g_log_len, room, "%s:%d: ", file, line);
    /* n is the full length wanted; when it does not fit, only room - 1 bytes were written, so the
       length stops there. */
    g_log_len += (size_t)n < room ? (size_t)n : room - 1;
    room = sizeof g_log - g_log_len;
    va_list args;
    va_start(args, format);
    n = guest_vformat(g_log + g_log_len, room, format, args);
    va_end(args);
    g_log_len += (size_t)n < room ? (size_t)n : room - 1;
    /* The newline overwrites the terminator guest_format left, so g_log is not terminated;
       write_log writes it by length instead. */
    if (g_log_len < sizeof g_log - 1) g_log[g_log_len++] = '\n';
}

int guest_checks(void) { return g_checks; }
int guest_failures(void) { return g_failures; }

static void write_log(void) {
    /* CREATE_ALWAYS replaces a log left by an earlier run. */
    HANDLE f = CreateFileA("guest.log", GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD written;
    WriteFile(f, g_log, (DWORD)g_log_len, &written, NULL);
    CloseHandle(f);
}

void guest_finish(void) {
    /* A run with no failures writes no log and exits with 0; any failure gives status 1. */
    if (g_failures) write_log();
    ExitProcess(g_failures ? 1 : 0);
    /* ExitProcess does not return; the empty loop keeps the function from ever reaching its end. */
    for (;;) {
    }
}
