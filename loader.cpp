#include "loader.h"

#include <elf.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ground/lines.h"
#include "wow64/arena.h"
#if VANTOR_WOW64
#include "wow64/guestcpu.h"
#include "wow64/thunks.h"
#endif

// The guest image as the loader left it.
uint8_t* PGOBJ;
std::vector<std::string> G_SSECNAME;
uint8_t* G_PSECPTR[MAX_SECTIONS];
void (*PFSTART)();

// The code a guest reaches when it calls an import the platform does not export: it names the
// import and stops, instead of jumping to address 0.
extern "C" __attribute__((force_align_arg_pointer, used)) void UNDEFINED_IMPORT_CALLED(const char* name) {
    FATAL_STOPF("Undefined reference to '%s' called", name);
}

// The address the guest sees for a place in guest memory (the image, the stubs): below 4 GiB
// in both builds.
static uint32_t guest_address(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

#if VANTOR_WOW64
// The 64-bit programs read the image into guest memory instead of mapping the file anywhere.
constexpr bool GUEST_MEMORY_IS_LOW = true;

static uint64_t undefined_import_thunk_handler(const uint32_t* args) {
    UNDEFINED_IMPORT_CALLED(reinterpret_cast<const char*>(static_cast<uintptr_t>(args[0])));
    __builtin_unreachable();
}

// What an undefined import's stub calls: the thunk of UNDEFINED_IMPORT_CALLED.
static uint32_t undefined_import_handler() {
    return thunks::THUNK_FOR(reinterpret_cast<void*>(&UNDEFINED_IMPORT_CALLED), undefined_import_thunk_handler, 4);
}
#else
constexpr bool GUEST_MEMORY_IS_LOW = false;

static uint32_t undefined_import_handler() {
    return guest_address(reinterpret_cast<void*>(&UNDEFINED_IMPORT_CALLED));
}
#endif

namespace {

const char* const MESSAGE_FORMAT[] = {
#define STOP(id, format) format,
#define NOTE(id, format) format,
#include "loader_messages.def"
#undef STOP
#undef NOTE
};

// Where the loader is reading, given with every line it writes.
LoaderPlace g_place;
LoaderListener* g_listener;
ExportTable g_exports;

// A fatal stop, thrown to LINKGUEST, which returns it.
struct Refusal {
    LoaderLine line;
};

void format_line(LoaderLine& line, LoaderMessage id, va_list args) {
    line.message = id;
    line.place = g_place;
    vsnprintf(line.text, sizeof line.text, MESSAGE_FORMAT[int(id)], args);
}

[[noreturn]] void stop(LoaderMessage id, ...) {
    Refusal refusal;
    va_list args;
    va_start(args, id);
    format_line(refusal.line, id, args);
    va_end(args);
    throw refusal;
}

void note(LoaderMessage id, ...) {
    LoaderLine line;
    va_list args;
    va_start(args, id);
    format_line(line, id, args);
    va_end(args);
    g_listener->note(line);
}

// The messages by their bare names, as loader_messages.def spells them.
#define STOP(id, format) constexpr LoaderMessage id = LoaderMessage::id;
#define NOTE(id, format) constexpr LoaderMessage id = LoaderMessage::id;
#include "loader_messages.def"
#undef STOP
#undef NOTE

// The object as checked: its size and copies of its ELF header, section headers and section
// names, taken before anything is relocated. Relocations rewrite the image in place, so these
// are never read from it again; the tables read while relocating (relocation entries, symbols,
// their names) lie outside every relocated section (plan_linking refuses the rest).
struct Object {
    uint32_t size = 0;
    Elf32_Ehdr header{};
    std::vector<Elf32_Shdr> sections;
    std::vector<std::string> names;  // as stored in the file
};

Object g_obj;
GuestImage g_image;

// Whether [offset, offset + length) lies inside a region of region_size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t region_size) {
    return offset <= region_size && length <= region_size - offset;
}

// A record of the image at a checked offset, copied: ELF records in a file need not be aligned.
template <typename T>
T record_at(uint32_t offset) {
    T record;
    memcpy(&record, PGOBJ + offset, sizeof record);
    return record;
}

int16_t section_index_of(const Elf32_Sym& sym) {
    return static_cast<int16_t>(sym.st_shndx);
}

const Elf32_Shdr& section(uint32_t index) {
    return g_obj.sections[index];
}

const char* section_name(uint32_t index) {
    return g_obj.names[index].c_str();
}

// link_of: the section whose sh_link the index is, if it is one.
void require_section_index(uint32_t index, const char* what, int link_of = -1) {
    if (index < g_obj.sections.size()) return;
    g_place.link_of = link_of;
    stop(BAD_SECTION_INDEX, what, index);
}

// The zero-terminated string at offset within a string-table section, or null when it does
// not lie whole inside the section.
const char* string_or_null(uint32_t table, uint32_t offset) {
    const Elf32_Shdr& strtab = section(table);
    if (strtab.sh_type == SHT_NOBITS || offset >= strtab.sh_size) return nullptr;
    const char* start = reinterpret_cast<const char*>(PGOBJ + strtab.sh_offset + offset);
    return memchr(start, '\0', strtab.sh_size - offset) ? start : nullptr;
}

// The same string, or a fatal stop naming what it was the name of.
const char* string_at(uint32_t table, uint32_t offset, const char* what) {
    const char* s = string_or_null(table, offset);
    if (!s) stop(BAD_NAME, what, offset, table);
    return s;
}

// An anonymous private mapping of size bytes, readable, writable and executable, placed on a
// 2 MiB boundary and backed by huge pages where the kernel offers them: filling it takes a few
// page faults instead of one per 4 KiB.
uint8_t* map_anonymous(uint32_t size) {
#if VANTOR_WOW64
    // The 64-bit programs keep the image in guest memory, below 4 GiB.
    return size ? static_cast<uint8_t*>(arena::ALLOC_PAGES(size, true)) : nullptr;
#endif
    const size_t huge = size_t(2) << 20;
    const size_t length = (size_t(size) + 4095) & ~size_t(4095);
    if (size == 0 || length < size || length > SIZE_MAX - huge) return nullptr;
    void* area = mmap(nullptr, length + huge, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(area), last = first + length + huge;
    const uintptr_t start = (first + huge - 1) & ~uintptr_t(huge - 1), end = start + length;
    if (start > first) munmap(area, start - first);
    if (last > end) munmap(reinterpret_cast<void*>(end), last - end);
    madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(start);
}

bool read_all(int fd, uint8_t* into, uint32_t size) {
    uint32_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, into + got, size - got);
        if (n <= 0) return false;
        got += static_cast<uint32_t>(n);
    }
    return true;
}

// The image: the object file mapped privately, readable, writable and executable. Its pages
// stay the file's cached pages until the loader or the guest writes one, which then becomes a
// private copy: loading costs page faults only for what the loader reads and relocates, and
// nothing is cleared and copied first. Where the file cannot be mapped (a pipe, a special file
// system), an anonymous mapping receives its bytes instead.
void read_object(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    uint32_t size = 0;
    if (fd < 0)
        note(CANNOT_OPEN);
    else if (fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= UINT32_MAX)
        size = static_cast<uint32_t>(st.st_size);
    void* image = size && S_ISREG(st.st_mode) && !GUEST_MEMORY_IS_LOW
                      ? mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE, fd, 0)
                      : MAP_FAILED;
    PGOBJ = image != MAP_FAILED ? static_cast<uint8_t*>(image) : map_anonymous(size);
    const bool whole = PGOBJ && (image != MAP_FAILED || read_all(fd, PGOBJ, size));
    if (fd >= 0) close(fd);
    if (!PGOBJ) stop(NO_MEMORY);
    if (!whole) stop(SHORT_READ);
    g_obj.size = size;
}

void check_header() {
    if (g_obj.size < sizeof(Elf32_Ehdr)) stop(HEADER_TOO_SMALL, g_obj.size);
    const Elf32_Ehdr h = record_at<Elf32_Ehdr>(0);
    g_obj.header = h;
    if (h.e_type != ET_REL || h.e_machine != EM_386) note(NOT_VALID);
    if (h.e_shentsize != sizeof(Elf32_Shdr)) note(SHENTSIZE);
}

// Every section of the table lies in the file (an empty SHT_NOBITS section at most at its
// end), has a readable name and needs no memory beyond the file image.
void check_section_table() {
    const Elf32_Ehdr& h = g_obj.header;
    if (h.e_shnum == 0) stop(NO_SYMTAB);
    if (h.e_shnum > MAX_SECTIONS) stop(TOO_MANY_SECTIONS, unsigned(h.e_shnum), unsigned(MAX_SECTIONS));
    if (!inside(h.e_shoff, uint64_t(h.e_shnum) * sizeof(Elf32_Shdr), g_obj.size)) stop(TABLE_OUTSIDE);
    for (uint32_t i = 0; i < h.e_shnum; i++)
        g_obj.sections.push_back(record_at<Elf32_Shdr>(h.e_shoff + i * sizeof(Elf32_Shdr)));
    require_section_index(h.e_shstrndx, "the section name table index");
    for (uint32_t i = 0; i < h.e_shnum; i++) {
        const Elf32_Shdr& s = section(i);
        g_place.section = int(i);
        if (!inside(s.sh_offset, s.sh_type == SHT_NOBITS ? 0 : s.sh_size, g_obj.size)) stop(SECTION_OUTSIDE, i);
    }
    for (uint32_t i = 0; i < h.e_shnum; i++) {
        g_place.section = int(i);
        g_obj.names.push_back(string_at(h.e_shstrndx, section(i).sh_name, "section"));
    }
    for (uint32_t i = 0; i < h.e_shnum; i++) {
        const Elf32_Shdr& s = section(i);
        g_place.section = int(i);
        if (s.sh_type == SHT_NOBITS && s.sh_size != 0) stop(NOBITS, section_name(i), s.sh_size);
    }
    G_SSECNAME.assign(h.e_shnum, std::string());
    g_place = LoaderPlace();
    g_listener->sections_checked();
}

// The first symbol table of the object; "error: no symbol string found!" if there is none.
uint32_t find_symbol_table() {
    int found = -1;
    for (uint32_t i = 0; i < g_obj.sections.size(); i++) {
        if (section(i).sh_type != SHT_SYMTAB) continue;
        if (found < 0) found = static_cast<int>(i);
        g_place.section = int(i);
        if (section(i).sh_entsize != sizeof(Elf32_Sym)) note(SYMENT_MISMATCH);
    }
    g_place = LoaderPlace();
    if (found < 0) stop(NO_SYMTAB);
    return static_cast<uint32_t>(found);
}

// The symbol of a table by index (checked by the caller against the table's size).
Elf32_Sym symbol_at(uint32_t table, uint32_t index) {
    return record_at<Elf32_Sym>(section(table).sh_offset + index * sizeof(Elf32_Sym));
}

// The last global _start or __start symbol with a real section, in table order.
void find_entry(uint32_t symtab) {
    const Elf32_Shdr& s = section(symtab);
    g_place.section = g_place.table = int(symtab);
    if (s.sh_entsize == 0) stop(SYMTAB_ENTSIZE_0, section_name(symtab));
    uint32_t count = s.sh_size / s.sh_entsize;
    if (uint64_t(count) * sizeof(Elf32_Sym) > s.sh_size) stop(SYMTAB_SHORT, section_name(symtab), count);
    require_section_index(s.sh_link, "the symbol table's string table link", int(symtab));
    for (uint32_t i = 0; i < count; i++) {
        const Elf32_Sym sym = symbol_at(symtab, i);
        g_place.symbol = int(i);
        if (sym.st_name == 0 || section_index_of(sym) <= 0 || ELF32_ST_BIND(sym.st_info) != STB_GLOBAL) continue;
        const char* name = string_at(s.sh_link, sym.st_name, "symbol");
        if (strcmp(name, "_start") != 0 && strcmp(name, "__start") != 0) continue;
        require_section_index(sym.st_shndx, "a symbol");
        const Elf32_Shdr& home = section(sym.st_shndx);
        if (home.sh_type == SHT_NOBITS || sym.st_value >= home.sh_size) stop(ENTRY_OUTSIDE, name);
        PFSTART = reinterpret_cast<void (*)()>(PGOBJ + home.sh_offset + sym.st_value);
    }
}

// One small stub per unresolved import: push the name; call UNDEFINED_IMPORT_CALLED.
class UndefinedStubs {
public:
    void* make(const char* name) {
        if (used_ == PER_PAGE || pages_.empty()) add_page();
        names_.emplace_back(guest_copy(name));
        uint8_t* code = pages_.back() + used_++ * STUB_SIZE;
        uint32_t name_address = guest_address(names_.back());
        uint32_t handler = undefined_import_handler();
        code[0] = 0x68;  // push imm32
        memcpy(code + 1, &name_address, 4);
        code[5] = 0xB8;  // mov eax, imm32
        memcpy(code + 6, &handler, 4);
        code[10] = 0xFF;  // call eax
        code[11] = 0xD0;
        code[12] = 0xCC;  // the handler never returns
        return code;
    }

    const char* last_name() const { return names_.back(); }

    // Stubs are written while linking and only executed afterwards.
    void seal() {
        for (uint8_t* page : pages_) mprotect(page, PAGE, PROT_READ | PROT_EXEC);
    }

    void clear() {
        for (uint8_t* page : pages_) arena::FREE_PAGES(page, PAGE);
        for (char* name : names_) arena::FREE(name);
        pages_.clear();
        names_.clear();
        used_ = 0;
    }

private:
    static constexpr uint32_t PAGE = 4096, STUB_SIZE = 16, PER_PAGE = PAGE / STUB_SIZE;

    // The names live in guest memory: the stub hands the name's address to the handler.
    static char* guest_copy(const char* name) {
        size_t bytes = strlen(name) + 1;
        char* copy = static_cast<char*>(arena::ALLOC(bytes));
        if (!copy) stop(NO_MEMORY);
        memcpy(copy, name, bytes);
        return copy;
    }

    void add_page() {
        void* page = arena::ALLOC_PAGES(PAGE, true);
        if (!page) stop(NO_MEMORY);
        pages_.push_back(static_cast<uint8_t*>(page));
        used_ = 0;
    }

    std::vector<uint8_t*> pages_;
    std::vector<char*> names_;
    uint32_t used_ = 0;
};

UndefinedStubs g_stubs;

// The guest address an import binds to: the entry itself in the i386 build, its thunk in the
// 64-bit build (an export table read from a file, which the checker uses, has no thunks).
uint32_t export_entry(const char* name) {
    for (size_t i = 0; i < g_exports.count; i++) {
        const EXPORTENTRY& entry = g_exports.entries[i];
        if (strcmp(entry.name, name) != 0) continue;
#if VANTOR_WOW64
        if (entry.handler) return thunks::THUNK_FOR(entry.entry, entry.handler, entry.argbytes);
#endif
        return guest_address(entry.entry);
    }
    return 0;
}

// What each symbol of a symbol table stands for, worked out at its first relocation: objects
// refer to the same symbols many times (the entry points above all).
struct SymbolCache {
    enum Kind : uint8_t { UNKNOWN, DEFINED, EXPORT, STUB };
    std::vector<uint32_t> address;
    std::vector<Kind> kind;
    std::vector<const char*> stub_name;  // for STUB symbols: the name the loader reports
};

std::vector<SymbolCache> g_symbols;  // by symbol table section

// Relocated words and symbol addresses are sums modulo 2^32, as the ELF rules define them
// (clang's integer checks would otherwise report the wrap-around).
#ifdef __clang__
#define WRAPS_AROUND __attribute__((no_sanitize("unsigned-integer-overflow")))
#else
#define WRAPS_AROUND
#endif

WRAPS_AROUND uint32_t modular_sum(uint32_t a, uint32_t b) {
    return a + b;
}

WRAPS_AROUND uint32_t modular_difference(uint32_t a, uint32_t b) {
    return a - b;
}

void add_to_word(uint8_t* p, uint32_t value) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    word = modular_sum(word, value);
    memcpy(p, &word, sizeof word);
}

// ".rel.text" names ".text": a dot and the part after the last dot.
std::string relocation_target(const std::string& lower_name) {
    size_t dot = lower_name.rfind('.');
    return "." + (dot == std::string::npos ? lower_name : lower_name.substr(dot + 1));
}

std::string lower_case(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The relocation section's target: the nearest earlier section of the wanted name, or -1.
int find_target(uint32_t rel) {
    std::string wanted = relocation_target(lower_case(g_obj.names[rel]));
    for (int i = static_cast<int>(rel) - 1; i >= 0; i--)
        if (lower_case(g_obj.names[i]) == wanted) return i;
    return -1;
}

// A relocation section whose target exists, with the tables it reads.
struct RelocationPlan {
    uint32_t rel, target, symtab, strtab, count;
};

// A byte range of the file that the loader reads while relocating.
struct Region {
    uint32_t offset, size;
    std::string what;
    int id;  // LoaderPlace::overlapped
};

bool overlap(uint32_t offset, uint32_t size, const Region& r) {
    return size && r.size && offset < uint64_t(r.offset) + r.size && r.offset < uint64_t(offset) + size;
}

Region section_region(uint32_t index) {
    const Elf32_Shdr& s = section(index);
    return {s.sh_offset, s.sh_type == SHT_NOBITS ? 0 : s.sh_size, "section '" + g_obj.names[index] + "'", int(index)};
}

RelocationPlan plan_relocations(uint32_t rel, uint32_t target) {
    g_listener->relocations_found(rel, target);
    g_place = LoaderPlace();
    g_place.section = int(rel);
    g_place.target = int(target);
    const Elf32_Shdr& rs = section(rel);
    if (rs.sh_entsize == 0) stop(REL_ENTSIZE_0, section_name(rel));
    uint32_t count = rs.sh_size / rs.sh_entsize;
    if (uint64_t(count) * sizeof(Elf32_Rel) > rs.sh_size) stop(REL_SHORT, section_name(rel), count);
    require_section_index(rs.sh_link, "a relocation section's symbol table link", int(rel));
    if (section(rs.sh_link).sh_type != SHT_SYMTAB) stop(REL_NOT_SYMTAB, section_name(rel), rs.sh_link);
    uint32_t strtab = section(rs.sh_link).sh_link;
    require_section_index(strtab, "the symbol table's string table link", int(rs.sh_link));
    return {rel, target, rs.sh_link, strtab, count};
}

// Every relocation section with a target, checked as a whole. A relocated section must not
// overlap what the loader reads while relocating (the headers, the relocation entries, the
// symbols and their names): relocating it would change them after they were checked.
std::vector<RelocationPlan> plan_linking() {
    std::vector<RelocationPlan> plans;
    for (uint32_t s = 0; s < g_obj.sections.size(); s++) {
        if (section(s).sh_type != SHT_REL) continue;
        int target = find_target(s);
        if (target >= 0) plans.push_back(plan_relocations(s, static_cast<uint32_t>(target)));
    }
    const Elf32_Ehdr& h = g_obj.header;
    std::vector<Region> read = {
        {0, sizeof(Elf32_Ehdr), "the ELF header", OVERLAPS_ELF_HEADER},
        {h.e_shoff, h.e_shnum * uint32_t(sizeof(Elf32_Shdr)), "the section header table", OVERLAPS_SECTION_TABLE}};
    for (const RelocationPlan& p : plans)
        for (uint32_t table : {p.rel, p.symtab, p.strtab}) read.push_back(section_region(table));
    for (const RelocationPlan& p : plans) {
        const Elf32_Shdr& t = section(p.target);
        for (const Region& r : read) {
            if (!overlap(t.sh_offset, t.sh_type == SHT_NOBITS ? 0 : t.sh_size, r)) continue;
            g_place = LoaderPlace();
            g_place.section = int(p.rel);
            g_place.target = int(p.target);
            g_place.overlapped = r.id;
            stop(OVERLAP, section_name(p.target), r.what.c_str());
        }
    }
    g_symbols.assign(g_obj.sections.size(), SymbolCache());
    return plans;
}

// The label of a symbol in a message: its name where it has a readable one, else its number.
std::string symbol_label(uint32_t strtab, const Elf32_Sym& sym, uint32_t index) {
    const char* name = sym.st_name ? string_or_null(strtab, sym.st_name) : nullptr;
    return name && *name ? name : "#" + std::to_string(index);
}

// Reads and checks a symbol at its first relocation; later relocations take the cached result.
void resolve_symbol(const RelocationPlan& p, SymbolCache& cache, uint32_t index, uint32_t type) {
    const Elf32_Sym sym = symbol_at(p.symtab, index);
    if (sym.st_shndx == SHN_UNDEF) {
        if (type != R_386_32) stop(RELATIVE_UNDEF);
        const char* name = string_at(p.strtab, sym.st_name, "symbol");
        const char* bare = name[0] == '_' ? name + 1 : name;
        uint32_t entry = export_entry(bare);
        uint32_t bound = entry ? entry : guest_address(g_stubs.make(bare));
        cache.address[index] = bound;
        cache.kind[index] = entry ? SymbolCache::EXPORT : SymbolCache::STUB;
        cache.stub_name[index] = entry ? nullptr : g_stubs.last_name();
        return;
    }
    if (section_index_of(sym) < 0)
        stop(SPECIAL_INDEX, symbol_label(p.strtab, sym, index).c_str(), unsigned(sym.st_shndx));
    require_section_index(sym.st_shndx, "a symbol");
    // Addresses as numbers: a symbol's value may lie anywhere, its address is only stored.
    cache.address[index] =
        modular_sum(guest_address(PGOBJ) + section(sym.st_shndx).sh_offset, sym.st_value);
    cache.kind[index] = SymbolCache::DEFINED;
}

void apply_relocations(const RelocationPlan& p) {
    const Elf32_Shdr& rs = section(p.rel);
    const Elf32_Shdr& ts = section(p.target);
    uint32_t nsyms = section(p.symtab).sh_size / sizeof(Elf32_Sym);
    SymbolCache& cache = g_symbols[p.symtab];
    if (cache.kind.size() != nsyms)
        cache = {std::vector<uint32_t>(nsyms), std::vector<SymbolCache::Kind>(nsyms), std::vector<const char*>(nsyms)};
    uint32_t target_size = ts.sh_type == SHT_NOBITS ? 0 : ts.sh_size;
    g_place = LoaderPlace();
    g_place.section = int(p.rel);
    g_place.target = int(p.target);
    g_place.table = int(p.symtab);
    for (uint32_t i = 0; i < p.count; i++) {
        const Elf32_Rel r = record_at<Elf32_Rel>(rs.sh_offset + i * sizeof(Elf32_Rel));
        uint32_t type = ELF32_R_TYPE(r.r_info);
        uint32_t symbol = ELF32_R_SYM(r.r_info);
        g_place.entry = int(i);
        g_place.symbol = int(symbol);
        if (!inside(r.r_offset, 4, target_size)) stop(REL_OFFSET, r.r_offset, section_name(p.target));
        if (symbol >= nsyms) stop(REL_SYMBOL, section_name(p.rel), symbol);
        if (cache.kind[symbol] == SymbolCache::UNKNOWN) resolve_symbol(p, cache, symbol, type);
        uint8_t* place = PGOBJ + ts.sh_offset + r.r_offset;
        switch (cache.kind[symbol]) {
        case SymbolCache::EXPORT:
        case SymbolCache::STUB:
            if (type != R_386_32) stop(RELATIVE_UNDEF);
            if (cache.kind[symbol] == SymbolCache::STUB) note(UNDEFINED, cache.stub_name[symbol]);
            add_to_word(place, cache.address[symbol]);
            break;
        default:
            if (type == R_386_32)
                add_to_word(place, cache.address[symbol]);
            else if (type == R_386_PC32)
                add_to_word(place, modular_difference(cache.address[symbol], guest_address(place)));
            else
                stop(BAD_TYPE, type);
        }
    }
}

void link_sections(const std::vector<RelocationPlan>& plans) {
    size_t next = 0;
    for (uint32_t s = 0; s < g_obj.sections.size(); s++) {
        const Elf32_Shdr& sh = section(s);
        G_PSECPTR[s] = PGOBJ + sh.sh_offset;
        G_SSECNAME[s] = lower_case(g_obj.names[s]);
        g_listener->section_placed(section_name(s), sh.sh_offset, G_PSECPTR[s]);
        if (sh.sh_type != SHT_REL) continue;
        if (next < plans.size() && plans[next].rel == s) {
            apply_relocations(plans[next++]);
            continue;
        }
        g_place = LoaderPlace();
        g_place.section = int(s);
        note(NO_LINK, section_name(s), relocation_target(G_SSECNAME[s]).c_str());
    }
}

// Every check of an object in the loader's order; the first fault ends it (a Refusal).
void link_object(uint32_t size) {
    g_obj.size = size;
    check_header();
    check_section_table();
    const uint32_t symtab = find_symbol_table();
    find_entry(symtab);
    link_sections(plan_linking());
    g_stubs.seal();
    g_place = LoaderPlace();
    g_place.table = int(symtab);
    if (!PFSTART) stop(NO_ENTRY);
}

}  // namespace

const char* LOADER_MESSAGE_FORMAT(LoaderMessage message) {
    return MESSAGE_FORMAT[int(message)];
}

std::string LOADER_TARGET_NAME(const std::string& relocation_section) {
    return relocation_target(lower_case(relocation_section));
}

std::string LOADER_LOWER_CASE(std::string name) {
    return lower_case(std::move(name));
}

void LoaderListener::section_placed(const char* name, uint32_t offset, const uint8_t* address) {
    printf("sh_name.....: '%s'\n", name);
    printf("sh_offset...: 0x%X (%p)\n", offset, static_cast<const void*>(address));
}

void LoaderListener::note(const LoaderLine& line) {
    PRINT_LINE(line.text);
}

LoaderResult LOADGUEST(const char* path, const ExportTable& exports, LoaderListener& listener) {
    g_listener = &listener;
    g_place = LoaderPlace();
    try {
        read_object(path);
    } catch (const Refusal& refusal) {
        return {false, refusal.line};
    }
    return LINKGUEST(PGOBJ, g_obj.size, exports, listener);
}

LoaderResult LINKGUEST(uint8_t* image, uint32_t size, const ExportTable& exports, LoaderListener& listener) {
    g_obj = Object();
    g_stubs.clear();
    g_symbols.clear();
    g_place = LoaderPlace();
    g_listener = &listener;
    g_exports = exports;
    PGOBJ = image;
    g_image = {uintptr_t(image), uintptr_t(image) + size};
    PFSTART = nullptr;
    try {
        link_object(size);
    } catch (const Refusal& refusal) {
        return {false, refusal.line};
    }
    return {true, {}};
}

GuestImage GUEST_IMAGE() {
    return g_image;
}

void ENTERGUEST() {
#if VANTOR_WOW64
    guestcpu::CALL_GUEST(guest_address(reinterpret_cast<void*>(PFSTART)), nullptr, 0);
#else
    PFSTART();
#endif
    exit(0);
}
