/* The test guests' runtime: what a freestanding Windows test program needs from a C library,
 * and conformance-suite style checks.
 *
 *   ok(cond, "format", ...)  records a failed check with its source line and message;
 *   guest_finish()           writes the failures to guest.log in the working directory (only
 *                            when there are any) and ends the process through ExitProcess
 *                            with status 0 when every check passed, 1 otherwise.
 */
#ifndef GUEST_H
#define GUEST_H

#include <stdarg.h>
#include <stddef.h>

void* memcpy(void* dst, const void* src, size_t n);
void* memmove(void* dst, const void* src, size_t n);
void* memset(void* dst, int c, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
int strcmp(const char* a, const char* b);
int strncmp(const char* a, const char* b, size_t n);
char* strcpy(char* dst, const char* src);

/* Formats like snprintf: %d %i %u %x %X %p %s %c %%, with flags '-', '0', '#', a width,
 * and the length modifier l (ignored: longs are 32 bits). Always terminated; returns the
 * length the full text would have. */
int guest_vformat(char* out, size_t size, const char* format, va_list args);
int guest_format(char* out, size_t size, const char* format, ...);

void ok_at(const char* file, int line, int condition, const char* format, ...);
#define ok(condition, ...) ok_at(__FILE__, __LINE__, (condition) != 0, __VA_ARGS__)

/* Counts of checks run and failed so far. */
int guest_checks(void);
int guest_failures(void);

void guest_finish(void) __attribute__((noreturn));

#endif
