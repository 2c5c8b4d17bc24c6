#include "win32/crash.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "loader.h"
#include "win32/guestmem.h"
#if VANTOR_WOW64
#include "wow64/thunks.h"
#endif

namespace {

// The report reads the faulting thread's stack and code through a probe of its own.
MemoryProbe g_probe;

#if !VANTOR_WOW64
bool readable_in_handler(const void* p, size_t size) {
    return PROBE_READABLE(g_probe, p, size);
}
#endif

struct SIGNALNAME {
    int signal;
    const char* name;
};
const SIGNALNAME CRASH_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}, {SIGABRT, "SIGABRT"},
};

constexpr size_t CRASH_STACK_BYTES = 64 * 1024;
constexpr uintptr_t STACK_SCAN_BYTES = 1024 * 1024;
constexpr uintptr_t PAGE = 4096;

int g_installed;
char g_main_crash_stack[CRASH_STACK_BYTES];

// The program's own code, found at installation: where it is loaded and its executable part.
uintptr_t g_load_bias, g_text_start, g_text_end;

// The program's functions, copied from its file's symbol table at installation, in table
// order: the report names code without opening a file. Never freed, since a thread may
// crash while the program ends.
struct FunctionSymbol {
    uintptr_t start, size;
    size_t name;  // offset in FunctionTable::names
};
struct FunctionTable {
    std::vector<FunctionSymbol> functions;
    std::string names;
};
const FunctionTable* g_functions;

// The line being reported and the thread reporting it.
char g_line[512];
pid_t g_reporter;

int find_program_text(dl_phdr_info* info, size_t, void*) {
    g_load_bias = info->dlpi_addr;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        g_text_start = info->dlpi_addr + segment.p_vaddr;
        g_text_end = g_text_start + segment.p_memsz;
    }
    return 1;  // the first object is the program itself
}

bool in_program_text(uintptr_t address) {
    return address >= g_text_start && address < g_text_end;
}

const char* function_name(uintptr_t address, uintptr_t* offset);

#if !VANTOR_WOW64
// The return addresses on the stack (the i386 programs find the entry the guest called by
// them; the 64-bit programs know it from the thunk that runs it).

// A call of a PIC prologue's get_pc_thunk leaves its return address in a stack slot the
// function may never overwrite: it marks no live frame. Known by the thunk's symbol.
bool calls_pc_thunk(uintptr_t address) {
    int32_t displacement;
    memcpy(&displacement, reinterpret_cast<const void*>(address - 4), 4);
    uintptr_t offset = 0;
    const char* name = function_name(address + uintptr_t(intptr_t(displacement)), &offset);
    return name && offset == 0 && strncmp(name, "__x86.get_pc_thunk.", 19) == 0;
}

// Whether the bytes before address end in a call instruction: E8 rel32, or FF /2 with a
// register, memory or displacement operand.
bool after_a_call(uintptr_t address, uintptr_t region_start) {
    if (address < region_start + 7 || !readable_in_handler(reinterpret_cast<void*>(address - 7), 7)) return false;
    const uint8_t* code = reinterpret_cast<const uint8_t*>(address);
    if (code[-5] == 0xE8) return !calls_pc_thunk(address);
    for (int length : {2, 3, 6, 7})
        if (code[-length] == 0xFF && ((code[-length + 1] >> 3) & 7) == 2) return true;
    return false;
}
#endif

// The program file mapped for reading (size bytes), or null.
const uint8_t* map_program_file(size_t* size) {
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    void* file = fstat(fd, &st) == 0 ? mmap(nullptr, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (file == MAP_FAILED) return nullptr;
    *size = size_t(st.st_size);
    return static_cast<const uint8_t*>(file);
}

// Copies the functions of one symbol table of the program file into table.
void copy_functions(const uint8_t* file, const ElfW(Shdr)* sections, const ElfW(Shdr)& symtab, FunctionTable* table) {
    const ElfW(Sym)* symbols = reinterpret_cast<const ElfW(Sym)*>(file + symtab.sh_offset);
    const char* names = reinterpret_cast<const char*>(file + sections[symtab.sh_link].sh_offset);
    for (size_t i = 0; i < symtab.sh_size / sizeof(ElfW(Sym)); i++) {
        const ElfW(Sym)& symbol = symbols[i];
        if (ELF32_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_size == 0) continue;
        table->functions.push_back({g_load_bias + symbol.st_value, symbol.st_size, table->names.size()});
        table->names.append(names + symbol.st_name).push_back('\0');
    }
}

// The function symbols of the program file, or none when it has no symbol table (a stripped
// program) or cannot be read.
const FunctionTable* read_function_symbols() {
    FunctionTable* table = new FunctionTable;
    size_t size = 0;
    const uint8_t* file = map_program_file(&size);
    if (!file) return table;
    const ElfW(Ehdr)* header = reinterpret_cast<const ElfW(Ehdr)*>(file);
    const ElfW(Shdr)* sections = reinterpret_cast<const ElfW(Shdr)*>(file + header->e_shoff);
    for (int s = 0; s < header->e_shnum; s++)
        if (sections[s].sh_type == SHT_SYMTAB) copy_functions(file, sections, sections[s], table);
    munmap(const_cast<uint8_t*>(file), size);
    return table;
}

// The name of the program's function that holds address (the first in the symbol table's
// order); null when none does.
const char* function_name(uintptr_t address, uintptr_t* offset) {
    if (!g_functions) return nullptr;
    for (const FunctionSymbol& function : g_functions->functions) {
        if (address < function.start || address - function.start >= function.size) continue;
        *offset = address - function.start;
        return g_functions->names.c_str() + function.name;
    }
    return nullptr;
}

// A function of the program by name, or by its offset in the program file when unnamed.
void describe_code(uintptr_t address, char* out, size_t size) {
    uintptr_t offset = 0;
    if (const char* name = function_name(address, &offset))
        snprintf(out, size, "%.199s+0x%x", name, unsigned(offset));
    else
        snprintf(out, size, "the program+0x%x", unsigned(address - g_load_bias));
}

#if !VANTOR_WOW64
// The innermost return address into the guest's code on the stack marks the guest's call
// into the platform; the platform's return address nearest below it lies in the entry point
// the guest called. Without platform frames the faulting instruction's function is the entry.
uintptr_t find_entry(uintptr_t eip, uintptr_t esp, const GuestImage& guest) {
    uintptr_t entry = in_program_text(eip) ? eip : 0;
    uintptr_t end = esp + STACK_SCAN_BYTES < esp ? UINTPTR_MAX : esp + STACK_SCAN_BYTES;
    // After a stack overflow the stack pointer lies below the stack: the scan starts at the
    // first readable page above it, and ends at the first unreadable one after that.
    bool seen = false;
    for (uintptr_t at = esp & ~uintptr_t(3); at < end; at += 4) {
        if ((at == (esp & ~uintptr_t(3)) || at % PAGE == 0) && !readable_in_handler(reinterpret_cast<void*>(at), 4)) {
            if (seen) break;
            at = (at | (PAGE - 1)) - 3;  // the loop's step reaches the next page
            continue;
        }
        seen = true;
        uintptr_t word = *reinterpret_cast<const uint32_t*>(at);
        if (guest.contains(word) && after_a_call(word, guest.start)) break;
        if (in_program_text(word) && after_a_call(word, g_text_start)) entry = word;
    }
    return entry;
}
#endif

const char* signal_name(int signal) {
    for (const SIGNALNAME& known : CRASH_SIGNALS)
        if (known.signal == signal) return known.name;
    return "signal";
}

// Ends the process with the signal's default action.
[[noreturn]] void die_of(int signal) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    syscall(SYS_tgkill, getpid(), syscall(SYS_gettid), signal);
    _exit(128 + signal);
}

void write_line(const char* line) {
    size_t length = strlen(line);
    while (length > 0) {
        ssize_t written = write(STDOUT_FILENO, line, length);
        if (written <= 0) return;
        line += written;
        length -= size_t(written);
    }
}

void on_crash(int signal, siginfo_t*, void* context) {
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    pid_t me = pid_t(syscall(SYS_gettid));
    pid_t reporter = 0;
    if (!__atomic_compare_exchange_n(&g_reporter, &reporter, me, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        if (reporter != me) for (;;) pause();  // another thread reports and ends the process
        write_line(g_line);                    // the report itself failed: say what is known
        die_of(signal);
    }
#if VANTOR_WOW64
    // With the native switch a fault in the guest's code arrives here too: its 32-bit EIP and ESP
    // are the low halves of the registers.
    CRASHLINE(signal, uintptr_t(registers[REG_RIP]), uintptr_t(registers[REG_RSP]), g_line, sizeof g_line);
#else
    CRASHLINE(signal, uintptr_t(registers[REG_EIP]), uintptr_t(registers[REG_ESP]), g_line, sizeof g_line);
#endif
    write_line(g_line);
    g_line[0] = '\0';
    die_of(signal);
}

}  // namespace

#if VANTOR_WOW64
void REPORT_GUEST_FAULT(int signal, const guestcpu::GUESTSTATE& where) {
    CRASHLINE(signal, where.eip, where.esp, g_line, sizeof g_line);
    write_line(g_line);
    die_of(signal);
}
#endif

void CRASHLINE(int signal, uintptr_t eip, uintptr_t esp, char* out, size_t size) {
    char entry[256], at[256];
    const GuestImage guest = GUEST_IMAGE();
#if VANTOR_WOW64
    // The guest's stack is not the platform's here: the entry running is the thunk's.
    (void)esp;
    uintptr_t entry_address = reinterpret_cast<uintptr_t>(thunks::RUNNING());
    if (!entry_address && in_program_text(eip)) entry_address = eip;
#else
    uintptr_t entry_address = find_entry(eip, esp, guest);
#endif
    if (entry_address) {
        describe_code(entry_address, entry, sizeof entry);
        if (char* offset = strstr(entry, "+0x")) *offset = '\0';
    }
    if (in_program_text(eip))
        describe_code(eip, at, sizeof at);
    else if (guest.contains(eip))
        snprintf(at, sizeof at, "0x%08x in the game's code", unsigned(eip));
    else
        snprintf(at, sizeof at, "0x%08x outside the platform's code", unsigned(eip));
    if (entry_address)
        snprintf(out, size, "Crash: %s in %s (at %s)\n", signal_name(signal), entry, at);
    else
        snprintf(out, size, "Crash: %s outside any entry point (at %s)\n", signal_name(signal), at);
}

void* ENTERCRASHSTACK() {
    void* stack = mmap(nullptr, CRASH_STACK_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return nullptr;
    stack_t alternate = {stack, 0, CRASH_STACK_BYTES};
    sigaltstack(&alternate, nullptr);
    return stack;
}

void LEAVECRASHSTACK(void* stack) {
    if (!stack) return;
    stack_t none = {nullptr, SS_DISABLE, 0};
    sigaltstack(&none, nullptr);
    munmap(stack, CRASH_STACK_BYTES);
}

void INSTALLCRASHHANDLERS() {
    if (__atomic_load_n(&g_installed, __ATOMIC_ACQUIRE)) return;
    if (__atomic_exchange_n(&g_installed, 1, __ATOMIC_ACQ_REL)) return;
    dl_iterate_phdr(find_program_text, nullptr);
    g_functions = read_function_symbols();
    OPEN_MEMORY_PROBE(g_probe);
    stack_t alternate = {g_main_crash_stack, 0, sizeof g_main_crash_stack};
    sigaltstack(&alternate, nullptr);
    // SA_NODEFER: a fault inside the report comes back to the handler, which then prints what
    // it has.
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const SIGNALNAME& crash : CRASH_SIGNALS) sigaction(crash.signal, &action, nullptr);
}
