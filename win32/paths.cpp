// Path resolution: the guest names its files the Windows way (either separator, any letter
// case, perhaps a drive); the host file system is case-sensitive. Nothing is cached: every
// test asks the file system again.
#include "win32/paths.h"

#include <sys/stat.h>

#include <mutex>

#include "win32/trace.h"

namespace {
// The last directory prefix reported as missing: a repeated report of the same prefix is
// suppressed. Guarded, since any guest thread may resolve a path, and never destroyed, since
// one may still do so while the program ends.
std::string& SLASTFAIL = *new std::string;
std::mutex slastfail_mutex;

bool exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

enum Variant { AS_WRITTEN, UPPER, LOWER, CAPITALISED };

// Writes one letter-case variant of the component as the guest wrote it into path[s, ...).
void write_variant(std::string& path, size_t s, const std::string& written, Variant variant) {
    for (size_t i = 0; i < written.size(); i++) {
        char c = written[i];
        if (variant == UPPER || (variant == CAPITALISED && i == 0)) c = ascii_upper(c);
        if (variant == LOWER || (variant == CAPITALISED && i > 0)) c = ascii_lower(c);
        path[s + i] = c;
    }
}

// Tries the case variants of the component path[s, e) in turn, testing the prefix that
// ends with it; the component keeps the first variant that exists, or the last one tried.
bool resolve_component(std::string& path, size_t s, size_t e) {
    const std::string written = path.substr(s, e - s);
    for (Variant variant : {AS_WRITTEN, UPPER, LOWER, CAPITALISED}) {
        write_variant(path, s, written, variant);
        if (exists(path.substr(0, e))) return true;
    }
    return false;
}

void report_missing_directory(const std::string& prefix) {
    {
        std::lock_guard<std::mutex> lock(slastfail_mutex);
        if (prefix == SLASTFAIL) return;
        SLASTFAIL = prefix;
    }
    PRINT_LINE(("Failed to find PATH '" + prefix + "'").c_str());
}

void report_missing_file(const std::string& path) {
    PRINT_LINE(("Failed to find FILE '" + path + "'").c_str());
}
}  // namespace

std::string RESOLVEFILENAME(const char* path) {
    if (!path) return std::string();
    std::string resolved(path);
    if (exists(resolved)) return resolved;

    size_t start = 0;  // where the current component begins
    bool drive = false;
    for (size_t pos = 0; pos < resolved.size(); pos++) {
        char c = resolved[pos];
        if (c == ':') drive = true;
        if (c != '\\' && c != '/') continue;
        if (pos == 0) {
            // Absolute: taken from the host's root.
            resolved[pos] = '/';
            start = 1;
        } else if (start == 0 && drive) {
            // A first component with a colon (a drive such as C:) stays as it is, untested.
            drive = false;
            resolved[pos] = '/';
            start = pos + 1;
        } else if (resolve_component(resolved, start, pos)) {
            resolved[pos] = '/';
            start = pos + 1;
        } else {
            // The rest of the path stays exactly as the guest wrote it.
            report_missing_directory(resolved.substr(0, pos));
            return resolved;
        }
    }
    if (!resolve_component(resolved, start, resolved.size())) report_missing_file(resolved);
    return resolved;
}
