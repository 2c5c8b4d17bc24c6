#include "loader.h"

#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "exports.h"
#include "win32/trace.h"

uint8_t* PGOBJ;
std::vector<std::string> G_SSECNAME;
uint8_t* G_PSECPTR[MAX_SECTIONS];
void (*PFSTART)();

namespace {

// The object as loaded: the mapping, its size and the parts of the header in use.
struct Object {
    uint32_t size = 0;
    const Elf32_Ehdr* header = nullptr;
    const Elf32_Shdr* sections = nullptr;
    uint32_t count = 0;
    const Elf32_Shdr* names = nullptr;  // the section-name string table
};

Object g_obj;

// Whether [offset, offset + length) lies inside a region of region_size bytes.
bool inside(uint64_t offset, uint64_t length, uint64_t region_size) {
    return offset <= region_size && length <= region_size - offset;
}

int16_t section_index_of(const Elf32_Sym& sym) {
    return static_cast<int16_t>(sym.st_shndx);
}

const Elf32_Shdr& section(uint32_t index) {
    return g_obj.sections[index];
}

// A zero-terminated string at offset within a string-table section, or a fatal stop.
const char* string_at(uint32_t table, uint32_t offset, const char* what) {
    const Elf32_Shdr& strtab = section(table);
    const char* data = reinterpret_cast<const char*>(PGOBJ + strtab.sh_offset);
    if (strtab.sh_type == SHT_NOBITS || offset >= strtab.sh_size ||
        !memchr(data + offset, '\0', strtab.sh_size - offset))
        FATAL_STOPF("error: %s name at 0x%X lies outside its string table (section %u)", what, offset, table);
    return data + offset;
}

const char* section_name(uint32_t index) {
    return string_at(g_obj.header->e_shstrndx, section(index).sh_name, "section");
}

void require_section_index(uint32_t index, const char* what) {
    if (index >= g_obj.count) FATAL_STOPF("error: %s refers to section %u, outside the section table", what, index);
}

void read_object(const char* path) {
    FILE* file = fopen(path, "rb");
    uint32_t size = 0;
    if (!file) {
        PRINT_LINE("Failed to open object file");
    } else {
        fseek(file, 0, SEEK_END);
        long end = ftell(file);
        size = end > 0 ? static_cast<uint32_t>(end) : 0;
        fseek(file, 0, SEEK_SET);
    }
    void* image = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (image == MAP_FAILED || image == nullptr) {
        PGOBJ = nullptr;
        FATAL_STOP("Failed to allocate memory for elf object");
    }
    PGOBJ = static_cast<uint8_t*>(image);
    size_t got = fread(PGOBJ, 1, size, file);
    fclose(file);
    if (got != size) FATAL_STOP("error: could not read the whole object file");
    g_obj.size = size;
}

void check_header() {
    if (g_obj.size < sizeof(Elf32_Ehdr))
        FATAL_STOPF("error: object file of %u bytes is too small for an ELF header", g_obj.size);
    const Elf32_Ehdr* h = reinterpret_cast<const Elf32_Ehdr*>(PGOBJ);
    g_obj.header = h;
    if (h->e_type != ET_REL || h->e_machine != EM_386) PRINT_LINE("Not valid object file.");
    if (h->e_shentsize != sizeof(Elf32_Shdr)) PRINT_LINE("Incompatible section entry structs");
}

// Every section of the table lies in the file, has a readable name and needs no memory
// beyond the file image.
void check_section_table() {
    const Elf32_Ehdr* h = g_obj.header;
    if (h->e_shnum == 0) FATAL_STOP("error: no symbol string found!");
    if (h->e_shnum > MAX_SECTIONS)
        FATAL_STOPF("error: object has %u sections, more than the %d the loader handles", h->e_shnum, MAX_SECTIONS);
    if (!inside(h->e_shoff, uint64_t(h->e_shnum) * sizeof(Elf32_Shdr), g_obj.size))
        FATAL_STOP("error: section header table lies outside the file");
    g_obj.sections = reinterpret_cast<const Elf32_Shdr*>(PGOBJ + h->e_shoff);
    g_obj.count = h->e_shnum;
    require_section_index(h->e_shstrndx, "the section name table index");
    for (uint32_t i = 0; i < g_obj.count; i++) {
        const Elf32_Shdr& s = section(i);
        if (s.sh_type != SHT_NOBITS && !inside(s.sh_offset, s.sh_size, g_obj.size))
            FATAL_STOPF("error: section %u lies outside the file", i);
    }
    for (uint32_t i = 0; i < g_obj.count; i++) {
        const Elf32_Shdr& s = section(i);
        if (s.sh_type == SHT_NOBITS && s.sh_size != 0)
            FATAL_STOPF("error: section '%s' (SHT_NOBITS) needs %u bytes of memory: lay it out in the file as data",
                        section_name(i), s.sh_size);
    }
    G_SSECNAME.assign(g_obj.count, std::string());
}

// The records of a symbol table section: count 16-byte entries inside the section.
const Elf32_Sym* symbols_of(uint32_t table, uint32_t* count) {
    const Elf32_Shdr& s = section(table);
    if (s.sh_entsize == 0) FATAL_STOPF("error: symbol table '%s' has entry size 0", section_name(table));
    *count = s.sh_size / s.sh_entsize;
    if (uint64_t(*count) * sizeof(Elf32_Sym) > s.sh_size)
        FATAL_STOPF("error: symbol table '%s' is too small for its %u entries", section_name(table), *count);
    require_section_index(s.sh_link, "the symbol table's string table link");
    return reinterpret_cast<const Elf32_Sym*>(PGOBJ + s.sh_offset);
}

// The first symbol table of the object; "error: no symbol string found!" if there is none.
uint32_t find_symbol_table() {
    int found = -1;
    for (uint32_t i = 0; i < g_obj.count; i++) {
        if (section(i).sh_type != SHT_SYMTAB) continue;
        if (found < 0) found = static_cast<int>(i);
        if (section(i).sh_entsize != sizeof(Elf32_Sym)) PRINT_LINE("error: symbol entry size type mismatch");
    }
    if (found < 0) FATAL_STOP("error: no symbol string found!");
    return static_cast<uint32_t>(found);
}

// The address a defined symbol stands for; refuses special and out-of-table section indexes.
uint8_t* symbol_address(const Elf32_Sym& sym, const char* name) {
    int16_t index = section_index_of(sym);
    if (index < 0)
        FATAL_STOPF("error: symbol '%s' has the special section index 0x%X, which the loader cannot place",
                    name, sym.st_shndx);
    require_section_index(static_cast<uint32_t>(index), "a symbol");
    return PGOBJ + section(index).sh_offset + sym.st_value;
}

// The last global _start or __start symbol with a real section, in table order.
void find_entry(uint32_t symtab) {
    uint32_t count;
    const Elf32_Sym* syms = symbols_of(symtab, &count);
    uint32_t strtab = section(symtab).sh_link;
    for (uint32_t i = 0; i < count; i++) {
        const Elf32_Sym& sym = syms[i];
        if (sym.st_name == 0 || section_index_of(sym) <= 0 || ELF32_ST_BIND(sym.st_info) != STB_GLOBAL) continue;
        const char* name = string_at(strtab, sym.st_name, "symbol");
        if (strcmp(name, "_start") != 0 && strcmp(name, "__start") != 0) continue;
        uint8_t* entry = symbol_address(sym, name);
        if (sym.st_value >= section(sym.st_shndx).sh_size)
            FATAL_STOPF("error: entry symbol '%s' lies outside its section", name);
        PFSTART = reinterpret_cast<void (*)()>(entry);
    }
}

void* export_entry(const char* name) {
    for (const EXPORTENTRY& e : G_AEXPORTLIST)
        if (strcmp(e.name, name) == 0) return e.entry;
    return nullptr;
}

void add_to_word(uint8_t* p, uint32_t value) {
    uint32_t word;
    memcpy(&word, p, sizeof word);
    word += value;
    memcpy(p, &word, sizeof word);
}

// ".rel.text" names ".text": a dot and the part after the last dot.
std::string relocation_target(const std::string& lower_name) {
    size_t dot = lower_name.rfind('.');
    return "." + (dot == std::string::npos ? lower_name : lower_name.substr(dot + 1));
}

int find_earlier_section(uint32_t before, const std::string& name) {
    for (int i = static_cast<int>(before) - 1; i >= 0; i--)
        if (G_SSECNAME[i] == name) return i;
    return -1;
}

// The entry points that a relocation section's undefined symbols name, looked up once per
// symbol: objects refer to the same few entries many times.
class ImportCache {
public:
    explicit ImportCache(uint32_t symbols) : entries_(symbols, nullptr), looked_up_(symbols, false) {}

    void* entry(uint32_t symbol, const char* bare_name) {
        if (!looked_up_[symbol]) {
            entries_[symbol] = export_entry(bare_name);
            looked_up_[symbol] = true;
        }
        return entries_[symbol];
    }

private:
    std::vector<void*> entries_;
    std::vector<bool> looked_up_;
};

void bind_undefined(uint8_t* p, uint32_t type, const char* name, uint32_t symbol, ImportCache& imports) {
    if (type != R_386_32) FATAL_STOP("Relative undefined?");
    const char* bare = name[0] == '_' ? name + 1 : name;
    void* entry = imports.entry(symbol, bare);
    if (!entry) {
        printf("Undefined reference to '%s'\n", bare);
        return;
    }
    add_to_word(p, reinterpret_cast<uint32_t>(entry));
}

void apply_relocations(uint32_t rel, uint32_t target) {
    const Elf32_Shdr& rs = section(rel);
    const Elf32_Shdr& ts = section(target);
    if (rs.sh_entsize == 0) FATAL_STOPF("error: relocation section '%s' has entry size 0", section_name(rel));
    uint32_t count = rs.sh_size / rs.sh_entsize;
    if (uint64_t(count) * sizeof(Elf32_Rel) > rs.sh_size)
        FATAL_STOPF("error: relocation section '%s' is too small for its %u entries", section_name(rel), count);
    require_section_index(rs.sh_link, "a relocation section's symbol table link");
    uint32_t symtab = rs.sh_link;
    uint32_t strtab = section(symtab).sh_link;
    require_section_index(strtab, "the symbol table's string table link");
    uint32_t nsyms = section(symtab).sh_size / sizeof(Elf32_Sym);
    const Elf32_Sym* syms = reinterpret_cast<const Elf32_Sym*>(PGOBJ + section(symtab).sh_offset);
    const Elf32_Rel* rels = reinterpret_cast<const Elf32_Rel*>(PGOBJ + rs.sh_offset);
    uint8_t* base = PGOBJ + ts.sh_offset;
    ImportCache imports(nsyms);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t offset = rels[i].r_offset;
        uint32_t type = ELF32_R_TYPE(rels[i].r_info);
        uint32_t symbol = ELF32_R_SYM(rels[i].r_info);
        if (ts.sh_type == SHT_NOBITS || !inside(offset, 4, ts.sh_size))
            FATAL_STOPF("error: relocation offset 0x%X lies outside section '%s'", offset, section_name(target));
        if (symbol >= nsyms)
            FATAL_STOPF("error: relocation in '%s' refers to symbol %u, outside its symbol table", section_name(rel), symbol);
        const Elf32_Sym& sym = syms[symbol];
        uint8_t* p = base + offset;
        if (sym.st_shndx == SHN_UNDEF) {
            bind_undefined(p, type, string_at(strtab, sym.st_name, "symbol"), symbol, imports);
            continue;
        }
        const char* name = sym.st_name ? string_at(strtab, sym.st_name, "symbol") : "";
        uint32_t s = reinterpret_cast<uint32_t>(symbol_address(sym, name));
        if (type == R_386_32)
            add_to_word(p, s);
        else if (type == R_386_PC32)
            add_to_word(p, s - reinterpret_cast<uint32_t>(p));
        else
            FATAL_STOPF("Unsupported relocation type! %u", type);
    }
}

void link_sections() {
    for (uint32_t s = 0; s < g_obj.count; s++) {
        const Elf32_Shdr& sh = section(s);
        const char* name = section_name(s);
        G_PSECPTR[s] = PGOBJ + sh.sh_offset;
        G_SSECNAME[s] = name;
        for (char& c : G_SSECNAME[s])
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        printf("sh_name.....: '%s'\n", name);
        printf("sh_offset...: 0x%X (%p)\n", sh.sh_offset, static_cast<void*>(G_PSECPTR[s]));
        if (sh.sh_type != SHT_REL) continue;
        std::string target = relocation_target(G_SSECNAME[s]);
        int t = find_earlier_section(s, target);
        if (t < 0) {
            printf("section '%s -> %s' link does not exist\n", name, target.c_str());
            continue;
        }
        apply_relocations(s, static_cast<uint32_t>(t));
    }
}

}  // namespace

void LOADGUEST(const char* path) {
    read_object(path);
    check_header();
    check_section_table();
    uint32_t symtab = find_symbol_table();
    find_entry(symtab);
    link_sections();
}

void ENTERGUEST() {
    if (!PFSTART) FATAL_STOP("error: no global _start or __start symbol found: the guest has no entry point");
    PFSTART();
    exit(0);
}
