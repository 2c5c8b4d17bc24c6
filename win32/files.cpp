// File handles and file I/O: a Windows file handle is the address of an opening of a host
// file, read and written through (win32/hostfiles.h).
// The entries accept exactly the argument combinations the game uses; anything else stops
// the program with a message that names it.
#include "win32/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <unordered_set>

#include "ground/process.h"
#include "win32/entries.h"
#include "win32/hostfiles.h"
#include "win32/paths.h"
#include "win32/trace.h"
#include "wow64/arena.h"

DWORD G_LASTERROR;

namespace {
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(0xFFFFFFFFu);
constexpr int64_t BAD_BUFFER = -2;  // a guest buffer the kernel refused (EFAULT)

// ---------------------------------------------------------------------------------------
// Open handles. Every handle the guest holds is registered here: the entries use a handle
// only while they hold the registry shared, and CloseHandle retires one exclusively, so a
// handle that is not (or no longer) an open file is recognised instead of used.

// Never destroyed: exit() may run while another guest thread still uses a handle.
pthread_rwlock_t handles_lock = PTHREAD_RWLOCK_INITIALIZER;
std::unordered_set<FILEHANDLE*>& open_handles = *new std::unordered_set<FILEHANDLE*>;

HANDLE register_handle(FILEHANDLE* file) {
    pthread_rwlock_wrlock(&handles_lock);
    open_handles.insert(file);
    pthread_rwlock_unlock(&handles_lock);
    return file;
}

// The open file behind a handle, held for the lifetime of this object; a handle that is not
// an open file stops the program, naming the entry.
class OpenFile {
public:
    OpenFile(const char* entry, HANDLE handle) : file(static_cast<FILEHANDLE*>(handle)) {
        pthread_rwlock_rdlock(&handles_lock);
        if (open_handles.count(file)) return;
        pthread_rwlock_unlock(&handles_lock);
        FATAL_STOPF("%s: handle %X is not an open file", entry, static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    }
    ~OpenFile() { pthread_rwlock_unlock(&handles_lock); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    FILEHANDLE* operator->() const { return file; }
    FILEHANDLE* const file;
};

// Takes a handle out of the registry for closing.
FILEHANDLE* retire_handle(const char* entry, HANDLE handle) {
    FILEHANDLE* file = static_cast<FILEHANDLE*>(handle);
    pthread_rwlock_wrlock(&handles_lock);
    size_t removed = open_handles.erase(file);
    pthread_rwlock_unlock(&handles_lock);
    if (!removed)
        FATAL_STOPF("%s: handle %X is not an open file", entry, static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    return file;
}

// ---------------------------------------------------------------------------------------
// CreateFileA's table: which disposition and access open the host file how.

// How a file is opened, as the host stream modes "rb", "wb", "rb+" and "wb+" would.
constexpr int READ_EXISTING = O_RDONLY;                       // "rb"
constexpr int WRITE_NEW = O_WRONLY | O_CREAT | O_TRUNC;       // "wb"
constexpr int READ_WRITE_EXISTING = O_RDWR;                   // "rb+"
constexpr int READ_WRITE_NEW = O_RDWR | O_CREAT | O_TRUNC;    // "wb+"
constexpr int NO_OPEN = -1;

struct OpenRule {
    DWORD disposition;
    DWORD access;
    int flags;           // NO_OPEN: refused with the message
    int fallback_flags;  // tried when the open with flags fails
    const char* refusal;
};

const OpenRule OPEN_RULES[] = {
    {CREATE_ALWAYS, GENERIC_WRITE, WRITE_NEW, NO_OPEN, nullptr},
    {CREATE_ALWAYS, GENERIC_READ, NO_OPEN, NO_OPEN, "CreateFileA: GENERIC_READ with CREATE_ALWAYS is unimplemented"},
    {CREATE_ALWAYS, GENERIC_READ | GENERIC_WRITE, NO_OPEN, NO_OPEN,
     "CreateFileA: GENERIC_READ+GENERIC_WRITE with CREATE_ALWAYS is dangerous"},
    {OPEN_EXISTING, GENERIC_READ, READ_EXISTING, NO_OPEN, nullptr},
    {OPEN_EXISTING, GENERIC_WRITE, NO_OPEN, NO_OPEN, "CreateFileA: GENERIC_WRITE with OPEN_EXISTING is unimplemented"},
    {OPEN_EXISTING, GENERIC_READ | GENERIC_WRITE, READ_WRITE_EXISTING, NO_OPEN, nullptr},
    {OPEN_ALWAYS, GENERIC_READ, NO_OPEN, NO_OPEN, "CreateFileA: GENERIC_READ with CREATE_ALWAYS is unimplemented"},
    {OPEN_ALWAYS, GENERIC_WRITE, NO_OPEN, NO_OPEN, "CreateFileA: GENERIC_WRITE with OPEN_EXISTING is unimplemented"},
    {OPEN_ALWAYS, GENERIC_READ | GENERIC_WRITE, READ_WRITE_EXISTING, READ_WRITE_NEW, nullptr},
};

const OpenRule* find_open_rule(DWORD disposition, DWORD access) {
    for (const OpenRule& rule : OPEN_RULES)
        if (rule.disposition == disposition && rule.access == access) return &rule;
    return nullptr;
}

// The access word as CreateFileA's trace shows it.
const char* FILEACCESSNAME(DWORD access) {
    switch (access) {
    case 0: return "b";
    case GENERIC_WRITE: return "wb";
    case GENERIC_READ: return "rb";
    case GENERIC_READ | GENERIC_WRITE: return "w+b";
    default: return "???";
    }
}

// The trace line and the message (no line feed) of an argument value CreateFileA refuses.
[[noreturn]] void refuse_create(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                void* lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                HANDLE hTemplateFile, const char* message_format, DWORD value) {
    TRACE_CALL("%s(Name='%s' Acc=%s Share=%X Sec=%X Creat=%X Flags=%X TPlate=%X)", "CreateFileA", lpFileName,
               FILEACCESSNAME(dwDesiredAccess), dwShareMode,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(lpSecurityAttributes)), dwCreationDisposition,
               dwFlagsAndAttributes, static_cast<unsigned>(reinterpret_cast<uintptr_t>(hTemplateFile)));
    char message[128];
    snprintf(message, sizeof message, message_format, static_cast<int>(value));
    FATAL_STOP_RAW(message);
}

// ---------------------------------------------------------------------------------------
// The one open directory search. G_FINDFILEMUTEX is held from a successful FindFirstFileA
// to its FindClose; a thread that already holds it may open further searches, each closed
// by one FindClose, instead of waiting for itself.

constexpr uint32_t SEARCH_OPEN = 0x0F00F11Au;
// Stands in for G_FINDFILEMUTEX when that could not be created; its address is the handle.
uint32_t& iMutex = arena::NEW_RECORD<uint32_t>();
std::atomic<uintptr_t> search_owner{0};
std::atomic<int> search_depth{0};

// The handle of a search held by the mutex: the mutex itself in the i386 build; in the 64-bit
// build a word in guest memory stands for it, since the mutex lies above 4 GiB.
HANDLE mutex_search_handle() {
#if VANTOR_WOW64
    static uint32_t& token = arena::NEW_RECORD<uint32_t>();
    return &token;
#else
    return G_FINDFILEMUTEX;
#endif
}

HANDLE open_search() {
    if (!G_FINDFILEMUTEX) {
        if (iMutex != 0) FATAL_STOP("MUTEX LOCKED!");
        iMutex = SEARCH_OPEN;
        return &iMutex;
    }
    uintptr_t me = THREADID();
    if (search_owner.load() != me) {
        LOCKMUTEX(G_FINDFILEMUTEX);
        search_owner.store(me);
    }
    search_depth++;
    return mutex_search_handle();
}

void close_search(HANDLE search) {
    if (search == &iMutex) {
        iMutex = 0;
        return;
    }
    // A search that is not open is not closed again: the mutex is released once per hold.
    if (search_depth.load() == 0) return;
    if (--search_depth > 0) return;
    search_owner.store(0);
    UNLOCKMUTEX(G_FINDFILEMUTEX);
}

struct FoundEntry {
    std::string name;  // the entry's own name
    std::string path;  // the directory part plus the name
};

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The name of the first entry of a directory, in the host's order, that matches the pattern
// without regard to letter case.
bool first_match(const std::string& directory, const std::string& pattern, std::string* name) {
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return false;
    bool matched = false;
    while (dirent* entry = readdir(dir)) {
        if (!MATCHPATTERN(pattern.c_str(), entry->d_name)) continue;
        *name = entry->d_name;
        matched = true;
        break;
    }
    closedir(dir);
    return matched;
}

// Gives every directory component of the path the letter case it has on the host: as it
// stands when that exists, otherwise the first entry that matches it without regard to case.
// The path uses "/" throughout; false when a directory matches no entry.
bool match_directories(std::string& path) {
    size_t start = path[0] == '/' ? 1 : 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        if (slash == start || exists(path.substr(0, slash))) continue;
        std::string component = path.substr(start, slash - start);
        if (component.find_first_of("*?") != std::string::npos) return false;
        std::string host_name;
        if (!first_match(path.substr(0, start), component, &host_name)) return false;
        path.replace(start, slash - start, host_name);
        slash = start + host_name.size();
    }
    return true;
}

// The first entry, in the host's order, whose name matches the last component of the path
// without regard to letter case ("*.*" meaning "*"). A plain name that exists as written is
// that entry itself.
bool find_entry(std::string path, FoundEntry* found) {
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.empty() || !match_directories(path)) return false;
    size_t slash = path.rfind('/');
    std::string prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string pattern = path.substr(prefix.size());
    if (pattern == "*.*") pattern = "*";
    bool wildcard = pattern.find_first_of("*?") != std::string::npos;
    if (!wildcard && exists(path)) {
        found->name = pattern;
    } else {
        std::string directory = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
        if (!first_match(directory, pattern, &found->name)) return false;
    }
    found->path = prefix + found->name;
    return true;
}

// The entry's attributes in the Windows bit values.
DWORD file_attributes(const FoundEntry& entry) {
    DWORD attributes = 0;
    struct stat st;
    bool known = stat(entry.path.c_str(), &st) == 0;
    if (access(entry.path.c_str(), W_OK) != 0) attributes |= 0x01;  // read-only
    if (entry.name[0] == '.') attributes |= 0x02;                   // hidden
    if (known && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        attributes |= 0x04;                                          // system
    attributes |= known && S_ISDIR(st.st_mode) ? 0x10 : 0x20;        // directory, archive
    return attributes;
}

// The length of a file that can be opened for reading; 0 for anything else.
DWORD file_length(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    DWORD length = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<DWORD>(st.st_size) : 0;
    close(fd);
    return length;
}

// The path as an absolute one without "." and ".." components, for comparing it with the
// directories the game may use.
std::string absolute_path(const std::string& path) {
    std::string joined = path;
    for (char& c : joined)
        if (c == '\\') c = '/';  // the components no letter case found are left as the guest wrote them
    char directory[PATH_MAX];
    if (joined.empty() || joined[0] != '/')
        joined = std::string(getcwd(directory, sizeof directory) ? directory : "") + "/" + joined;
    std::string result;
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        if (part == "..") result.erase(result.rfind('/') == std::string::npos ? 0 : result.rfind('/'));
        else if (!part.empty() && part != ".") result += "/" + part;
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

// The launcher runs the game confined (VANTOR_CONFINED: the directories it may use, one per
// line, its own first). Where the file lies outside them, the confinement is why it could not
// be had: the first directory, else null.
const char* confinement_of(const std::string& path, std::string* first) {
    const char* confined = getenv("VANTOR_CONFINED");
    if (!confined || !*confined) return nullptr;
    std::string absolute = absolute_path(path), dirs = confined;
    *first = dirs.substr(0, dirs.find('\n'));
    for (size_t start = 0; start < dirs.size();) {
        size_t end = dirs.find('\n', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && (absolute == dir || absolute.compare(0, dir.size() + 1, dir + "/") == 0)) return nullptr;
        start = end + 1;
    }
    return first->c_str();
}

// Tells why a file could not be opened or created: a file outside the directories the
// confined game may use is named with the confinement, whatever the reason the system gave
// (a hidden file is simply not there).
void warn_unopened(const char* guest_path, const std::string& path, bool creates, int error) {
    const char* verb = creates ? "create" : "open";
    std::string first;
    if (const char* confined_to = confinement_of(path, &first)) {
        PRINTF_LINE("WARNING: CreateFileA: cannot %s '%s' (%s): the game runs confined to %s; the launcher's "
                    "--allow DIR grants one more directory, --no-sandbox lifts it",
                    verb, guest_path ? guest_path : "", absolute_path(path).c_str(), confined_to);
        return;
    }
    if (creates || error != ENOENT)
        PRINTF_LINE("WARNING: CreateFileA: cannot %s '%s': %s", verb, guest_path ? guest_path : "", strerror(error));
}

// Opens the guest's file by the rule's flags (and its fallback). A path that still holds a
// backslash names a directory that exists in no letter case: nothing is opened there, as on
// Windows. A failed creation, or an open that fails for another reason than a missing
// file, is told with the host's reason.
HANDLE open_guest_file(const char* guest_path, const OpenRule& rule) {
    std::string path = RESOLVEFILENAME(guest_path);
    FILEHANDLE* file = nullptr;
    if (path.find('\\') != std::string::npos || path.empty()) {
        errno = ENOENT;
    } else {
        file = OPENHOSTFILE(path.c_str(), rule.flags);
        if (!file && rule.fallback_flags != NO_OPEN) file = OPENHOSTFILE(path.c_str(), rule.fallback_flags);
    }
    if (file) return register_handle(file);
    bool creates = (rule.flags & O_CREAT) || (rule.fallback_flags != NO_OPEN && (rule.fallback_flags & O_CREAT));
    warn_unopened(guest_path, path, creates, errno);
    return INVALID_HANDLE_VALUE;
}

// Copies at most limit characters and a terminating zero.
void copy_name(char* out, const std::string& name, size_t limit) {
    size_t n = name.size() < limit ? name.size() : limit;
    memcpy(out, name.data(), n);
    out[n] = '\0';
}
}  // namespace

static char fold_case(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool MATCHPATTERN(const char* pattern, const char* name) {
    // Greedy matching with one backtrack point: the latest "*" seen.
    const char* star = nullptr;
    const char* star_name = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            star_name = name;
        } else if (*pattern == '?' || fold_case(*pattern) == fold_case(*name)) {
            pattern++;
            name++;
        } else if (star) {
            pattern = star + 1;
            name = ++star_name;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == '\0';
}

extern "C" {

GUESTCALL HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                             void* lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                             HANDLE hTemplateFile) {
    if (lpFileName && lpFileName[0] == '.') return INVALID_HANDLE_VALUE;
    if (dwCreationDisposition != CREATE_ALWAYS && dwCreationDisposition != OPEN_EXISTING &&
        dwCreationDisposition != OPEN_ALWAYS)
        refuse_create(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                      dwFlagsAndAttributes, hTemplateFile, "CreateFileA: unknown dwCreationDistribution %i",
                      dwCreationDisposition);
    if (dwFlagsAndAttributes != FILE_ATTRIBUTE_NORMAL)
        refuse_create(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                      dwFlagsAndAttributes, hTemplateFile, "CreateFileA: unknown dwFlagsAndAttributes %i",
                      dwFlagsAndAttributes);
    const OpenRule* rule = find_open_rule(dwCreationDisposition, dwDesiredAccess);
    if (!rule) FATAL_STOP("CreateFileA: Unsupported access");
    if (rule->refusal) FATAL_STOP(rule->refusal);

    HANDLE handle = open_guest_file(lpFileName, *rule);

    // Checked only once the file is open (and, for CREATE_ALWAYS, truncated).
    if (dwShareMode) FATAL_STOP("CreateFileA: dwShareMode unimplemented");
    if (lpSecurityAttributes) FATAL_STOP("CreateFileA: lpSecurityAttributes unimplemented");
    if (hTemplateFile) FATAL_STOP("CreateFileA: hTemplateFile unimplemented");
    return handle;
}

GUESTCALL BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
                        void* lpOverlapped) {
    if (lpOverlapped) FATAL_STOP("ReadFile: overlapped not implemented");
    if (!lpNumberOfBytesRead) FATAL_STOP("ReadFile: lpNumberOfBytesRead can't be NULL");
    if (!lpBuffer && nNumberOfBytesToRead) FATAL_STOP("ReadFile: lpBuffer is NULL");
    int64_t count;
    {
        OpenFile file("ReadFile", hFile);
        count = nNumberOfBytesToRead ? READHOSTFILE(file.file, lpBuffer, nNumberOfBytesToRead) : 0;
        if (count < 0 && errno == EFAULT) count = BAD_BUFFER;
        else if (count < 0) file->failed = true;
        else if (count < nNumberOfBytesToRead) file->at_end = true;
        if (count == 0 && !file->failed && !file->at_end) {
            *lpNumberOfBytesRead = 0;
            return WIN_TRUE;  // a request of 0 bytes
        }
    }
    if (count == BAD_BUFFER)
        FATAL_STOPF("ReadFile: lpBuffer %p is not memory the game may write %u bytes to", lpBuffer,
                    nNumberOfBytesToRead);
    *lpNumberOfBytesRead = count > 0 ? static_cast<DWORD>(count) : 0;
    return count > 0 ? WIN_TRUE : WIN_FALSE;
}

GUESTCALL BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
                         DWORD* lpNumberOfBytesWritten, void* lpOverlapped) {
    if (lpOverlapped) FATAL_STOP("WriteFile: overlapped not implemented");
    if (!hFile) FATAL_STOP("WriteFile: bad handle");
    if (!lpNumberOfBytesWritten) FATAL_STOP("WriteFile: lpNumberOfBytesWritten cant be NULL");
    if (!lpBuffer && nNumberOfBytesToWrite) FATAL_STOP("WriteFile: lpBuffer is NULL");
    int64_t count;
    bool failed;
    {
        OpenFile file("WriteFile", hFile);
        count = nNumberOfBytesToWrite ? WRITEHOSTFILE(file.file, lpBuffer, nNumberOfBytesToWrite) : 0;
        if (count < int64_t(nNumberOfBytesToWrite)) file->failed = true;
        if (count <= 0 && errno == EFAULT && nNumberOfBytesToWrite) count = BAD_BUFFER;
        failed = file->failed;
    }
    if (count == BAD_BUFFER)
        FATAL_STOPF("WriteFile: lpBuffer %p is not memory the game may read %u bytes from", lpBuffer,
                    nNumberOfBytesToWrite);
    // Every byte short of the request is told: the disk is full, or the file at its limit.
    *lpNumberOfBytesWritten = count > 0 ? static_cast<DWORD>(count) : 0;
    if (nNumberOfBytesToWrite == 0) return failed ? WIN_FALSE : WIN_TRUE;
    return count == int64_t(nNumberOfBytesToWrite) ? WIN_TRUE : WIN_FALSE;
}

GUESTCALL DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, LONG* lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    if (lpDistanceToMoveHigh) FATAL_STOP("SetFilePointer: lpDistanceToMoveHigh unsupported");
    if (!hFile) FATAL_STOP("SetFilePointer: Invalid handle!");
    if (dwMoveMethod > 2) FATAL_STOP("SetFilePointer: invalid move method");
    OpenFile file("SetFilePointer", hFile);

    // FILE_BEGIN, FILE_CURRENT, FILE_END
    int64_t origin = dwMoveMethod == 0 ? 0 : dwMoveMethod == 1 ? file->position : HOSTFILESIZE(file.file);
    int64_t position = origin + lDistanceToMove;
    if (position < 0) return INVALID_SET_FILE_POINTER;
    file->position = position;
    file->at_end = false;
    return static_cast<DWORD>(position);
}

GUESTCALL DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh) {
    if (!hFile) FATAL_STOP("BAD HANDLE AT GetFileSize");
    OpenFile file("GetFileSize", hFile);

    int64_t size = HOSTFILESIZE(file.file);
    file->at_end = false;  // as a seek to the end and back would
    if (lpFileSizeHigh) *lpFileSizeHigh = 0;
    return static_cast<DWORD>(size);
}

GUESTCALL BOOL CloseHandle(HANDLE hObject) {
    if (reinterpret_cast<uintptr_t>(hObject) & 1) return WIN_TRUE;  // thread handles, INVALID_HANDLE_VALUE
    if (!hObject) FATAL_STOP("CloseHandle: handle is NULL");
    FILEHANDLE* file = retire_handle("CloseHandle", hObject);
    return CLOSEHOSTFILE(file) ? WIN_TRUE : WIN_FALSE;
}

GUESTCALL BOOL DeleteFileA(const char* lpFileName) {
    unlink(RESOLVEFILENAME(lpFileName).c_str());
    return WIN_TRUE;
}

GUESTCALL HANDLE FindFirstFileA(const char* lpFileName, void* lpFindFileData) {
    WIN32_FIND_DATAA* data = static_cast<WIN32_FIND_DATAA*>(lpFindFileData);
    if (!data) FATAL_STOP("FindFirstFileA: lpFindFileData is NULL");
    HANDLE search = open_search();

    // Names are matched without regard to letter case, directories included, as on Windows.
    FoundEntry entry;
    bool found = find_entry(RESOLVEFILENAME(lpFileName), &entry);
    data->dwFileAttributes = found ? file_attributes(entry) : 0;
    if (!found) {
        G_LASTERROR = ERROR_NO_MORE_FILES;
        close_search(search);
        return INVALID_HANDLE_VALUE;
    }
    copy_name(data->cFileName, entry.name, sizeof data->cFileName - 1);
    copy_name(data->cAlternateFileName, entry.name, sizeof data->cAlternateFileName - 1);
    data->nFileSizeHigh = 0;
    data->nFileSizeLow = file_length(entry.path);
    G_LASTERROR = 0;
    return search;
}

GUESTCALL BOOL FindClose(HANDLE hFindFile) {
    bool open_search_handle = (G_FINDFILEMUTEX && hFindFile == mutex_search_handle()) ||
                              (hFindFile == &iMutex && iMutex == SEARCH_OPEN);
    if (!open_search_handle) return WIN_FALSE;
    close_search(hFindFile);
    return WIN_TRUE;
}
}
