// vanobj-check: runs guest objects through the platform's own loader and tells, in plain words,
// what in each the loader refuses, what it warns about, and what it reads otherwise than the
// usual tools do. The loader decides; this program only explains its lines (usage: --help).
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "loader.h"
#include "ground/ending.h"

namespace {

// Printed both before the help text and before every usage error.
const char* const USAGE = "usage: vanobj-check [-q] [--strict] [--loader-lines] [--exports FILE] OBJECT...\n";

const char* const HELP = R"(
The platform reads vanobj.o byte for byte into one block of executable memory, applies its
relocations in place and calls its entry symbol; it has no system loader behind it. This
tool runs each OBJECT through the loader's own code, which checks it in the loader's order,
and prints one line per finding:

    OBJECT: error: ...      the loader stops here with the message quoted (one at most:
                            the loader stops at the first)
    OBJECT: warning: ...    the loader prints the line quoted and goes on
    OBJECT: note: ...       the loader says nothing and goes on, but reads the object
                            otherwise than the usual tools do

The lines quoted are the loader's own (loader_messages.def). With --loader-lines the tool
prints, for each OBJECT, exactly the lines the loader will print about it besides its section
trace ("OBJECT: LINE").

What the loader requires of an object:
  - An ELF32 i386 relocatable object with 40-byte section headers; other e_type/e_machine/
    e_shentsize values are loaded with a warning. e_ident is not looked at.
  - At most 32 sections, all of them inside the file. Every section lives at its file
    offset: there is no memory beyond the file image, so SHT_NOBITS sections (.bss) must
    be empty or turned into data, e.g.
        objcopy --set-section-flags .bss=alloc,load,contents,data in.o out.o
  - One symbol table (SHT_SYMTAB) with 16-byte entries.
  - A global (not weak, not local) symbol _start or __start defined in a section: the entry,
    called without arguments; if there are several, the last one in the table is used.
  - Relocations in SHT_REL sections only (SHT_RELA is not processed). A relocation section
    finds its target by name: the text after its last dot, with a dot in front, compared
    in lower case (.rel.text -> .text, .rel.text.startup -> .startup), and only among the
    sections before it; the relocations of one without such a section are skipped. Its
    sh_link names a symbol table. A relocated section must not overlap the ELF header, the
    section header table or the relocation, symbol and string tables the loader reads.
  - Relocation types R_386_32 (1) and R_386_PC32 (2) only, against undefined symbols or
    symbols defined in a section (no absolute or common symbols). R_386_PC32 only against
    defined symbols: call an entry point through an import word (R_386_32), e.g. a thunk
    `jmp *imp_X` with `imp_X: .long X`, not with a direct `call X`.
  - Undefined symbols name entry points of the export table, with or without one leading
    underscore and without an argument-size suffix (_CreateFileA or CreateFileA, not
    _CreateFileA@28). Other names are reported by the loader and bound to a stub that
    stops the program with the name if the guest calls it.

Exit status: 0 when no object has an error (with --strict: no error and no warning),
1 otherwise, 2 on a usage error or an unreadable export table.

positional arguments:
  OBJECT

options:
  -h, --help      show this help message and exit
  -q, --quiet     print findings only (no line for a clean object, no summary)
  --strict        fail on warnings too
  --loader-lines  print the lines the loader will print instead of findings
  --exports FILE  export table (default: exports.def of this source tree)
)";

// The export table built into the platform, by name: the checker binds what the platform binds.
const char* const PLATFORM_EXPORT_NAMES[] = {
#define EXPORT(name) #name,
#define UNIMPLEMENTED(name) #name,
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED
};

// Pairs an ELF constant with the text findings show for it; name_of searches these tables.
struct Name {
    unsigned value;
    const char* name;
};

// Types missing from this table are shown by type_name as "type N".
const Name RELOCATION_TYPES[] = {
    {R_386_NONE, "R_386_NONE"},   {R_386_32, "R_386_32"},         {R_386_PC32, "R_386_PC32"},
    {R_386_GOT32, "R_386_GOT32"}, {R_386_PLT32, "R_386_PLT32"},   {R_386_COPY, "R_386_COPY"},
    {R_386_GLOB_DAT, "R_386_GLOB_DAT"}, {R_386_JMP_SLOT, "R_386_JMP_SLOT"},
    {R_386_RELATIVE, "R_386_RELATIVE"}, {R_386_GOTOFF, "R_386_GOTOFF"}, {R_386_GOTPC, "R_386_GOTPC"},
    {R_386_32PLT, "R_386_32PLT"}, {R_386_16, "R_386_16"},         {R_386_PC16, "R_386_PC16"},
    {R_386_8, "R_386_8"},         {R_386_PC8, "R_386_PC8"},       {R_386_GOT32X, "R_386_GOT32X"},
};
// Relocation types of position-independent code.
const unsigned PIC_TYPES[] = {R_386_GOT32,  R_386_PLT32,  R_386_GLOB_DAT, R_386_JMP_SLOT, R_386_RELATIVE,
                              R_386_GOTOFF, R_386_GOTPC, R_386_32PLT,    R_386_GOT32X};
// Reserved section indices that describe_symbol and special_index can name; others are shown as a
// hex number.
const Name SPECIAL_INDICES[] = {{SHN_ABS, "SHN_ABS"}, {SHN_COMMON, "SHN_COMMON"}, {SHN_XINDEX, "SHN_XINDEX"}};
const Name BINDINGS[] = {{STB_LOCAL, "local"}, {STB_GLOBAL, "global"}, {STB_WEAK, "weak"}};

// Linear search returning the first entry with the value, or nullptr so each caller picks its own
// fallback text.
template <size_t N>
const char* name_of(const Name (&table)[N], unsigned value) {
    for (const Name& entry : table)
        if (entry.value == value) return entry.name;
    return nullptr;
}

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* format, ...) {
    // vsnprintf cuts anything longer than 2047 characters.
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A name from the file as text that stays on one line: bytes outside printable ASCII are shown
// as \xNN.
std::string printable(const std::string& raw) {
    std::string shown;
    // E.g. a tab becomes "\x09" and byte 0xe9 becomes "\xe9"; space through '~' stay as they are.
    for (unsigned char c : raw) shown += c >= 32 && c < 127 ? std::string(1, char(c)) : format("\\x%02x", c);
    return shown;
}

std::string type_name(unsigned type) {
    const char* name = name_of(RELOCATION_TYPES, type);
    // E.g. 2 gives "R_386_PC32" and 99 gives "type 99".
    return name ? name : format("type %u", type);
}

const char* pic_hint(unsigned type) {
    // Returns a suffix or "", so callers can append it unconditionally.
    for (unsigned pic : PIC_TYPES)
        if (pic == type) return "; compile with -fno-pic -fno-pie";
    return "";
}

// The names of an export table, and the same by their lower-case form.
struct Exports {
    std::vector<std::string> names;
    // Each entry keeps a pointer into a string of names, so names must not change while a table
    // from table() is in use.
    std::vector<EXPORTENTRY> entries;

    // Exact, case-sensitive comparison, so "createfilea" does not match "CreateFileA".
    bool has(const std::string& name) const {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    }

    // The table's name that differs from name only in case (the last one), or null.
    const std::string* same_but_case(const std::string& name) const {
        const std::string* found = nullptr;
        for (const std::string& n : names)
            if (LOADER_LOWER_CASE(n) == LOADER_LOWER_CASE(name)) found = &n;
        return found;
    }

    // The loader binds each name to an address; the checker never calls one.
    ExportTable table() {
        // Every name is given the address of this one byte; the loader only binds the names, and
        // nothing here calls them.
        static char entry_point;
        // Cleared because table() runs once per object; without it the entries would pile up.
        entries.clear();
        for (const std::string& n : names) entries.push_back({n.c_str(), &entry_point});
        // The returned table points into entries and stays valid until the next call of table().
        return {entries.data(), entries.size()};
    }
};

// One object followed through the loader. The loader's lines arrive through the listener; each
// becomes a finding that says what in the object drew it, read from the object's own bytes.
class Checker : public LoaderListener {
public:
    struct Finding {
        // One of the literals "error", "warning" or "note"; check_object counts findings by
        // comparing these strings.
        const char* severity;
        std::string message;
    };

    // exports_ is held by reference, so the Exports must outlive the Checker.
    Checker(std::vector<uint8_t> data, const Exports& exports) : data_(std::move(data)), exports_(exports) {}

    void run(const char* path, const ExportTable& table) {
        // Files shorter than an ELF32 header get no identification notes; the loader's stop
        // explains them instead.
        if (data_.size() >= sizeof(Elf32_Ehdr)) note_identification();
        // During this call the loader calls back note, sections_checked and relocations_found, so
        // findings come in the loader's order.
        const LoaderResult result = LOADGUEST(path, table, *this);
        // Only a load that did not link adds an error, and so at most one per object.
        if (result.linked) return;
        // The stop line goes into lines_ too, last, so --loader-lines shows it after the warnings.
        lines_.push_back(result.stop.text);
        findings_.push_back({"error", explain_stop(result.stop) + ": the loader stops with \"" +
                                          printable(result.stop.text) + "\""});
    }

    const std::vector<Finding>& findings() const { return findings_; }
    const std::vector<std::string>& lines() const { return lines_; }

    void section_placed(const char*, uint32_t, const uint8_t*) override {}

    void note(const LoaderLine& line) override {
        lines_.push_back(line.text);
        // The key starts with the message number; explain_note adds what tells two lines of the
        // same message apart.
        std::string key = format("%d:", int(line.message));
        // Called before the duplicate check because it fills in the key.
        std::string why = explain_note(line, key);
        // A repeated key still leaves its line in lines_, since the loader printed it each time,
        // but gives no second finding.
        if (!seen_.insert(key).second) return;
        findings_.push_back({"warning", why + ": the loader prints \"" + printable(line.text) + "\" and goes on"});
    }

    void sections_checked() override {
        // From here on the section header table has been checked, so label shows every section's
        // name.
        names_known_ = true;
        // The loader skips SHT_RELA sections without a line, so only the checker's own note
        // reports them.
        for (uint32_t i = 0; i < header().e_shnum; i++)
            if (section(i).sh_type == SHT_RELA)
                note(label(i) + ": SHT_RELA relocations are not processed by the loader; use SHT_REL (implicit addends)");
    }

    void relocations_found(uint32_t rel, uint32_t target) override {
        const Elf32_Shdr r = section(rel);
        // An sh_info of 0 or out of range names no section and is not compared.
        if (r.sh_info > 0 && r.sh_info < header().e_shnum && r.sh_info != target)
            note(label(rel) + ": its sh_info names " + label(r.sh_info) +
                 ", but the loader finds its target by name and relocates " + label(target));
        // An entry size of 0 is not reported here. E.g. entry size 12 and size 48 give "the loader
        // reads 4 entries of 8 bytes".
        if (r.sh_entsize != 0 && r.sh_entsize != sizeof(Elf32_Rel))
            note(label(rel) + format(": entry size %u (expected 8): the loader reads %u entries of 8 bytes", r.sh_entsize,
                                     r.sh_size / r.sh_entsize));
    }

private:
    // --- the object's bytes ------------------------------------------------------------------

    template <typename T>
    T record_at(uint64_t offset) const {
        // Reads that would fall outside the file return a zero-filled record, so no reader here
        // goes past data_.
        T record{};
        // offset is checked first so that size - offset cannot wrap around.
        if (offset <= data_.size() && sizeof record <= data_.size() - offset) memcpy(&record, &data_[offset], sizeof record);
        return record;
    }

    Elf32_Ehdr header() const { return record_at<Elf32_Ehdr>(0); }

    Elf32_Shdr section(uint32_t index) const {
        // The product is taken in 64 bits so a large index cannot wrap to a small offset inside
        // the file.
        return record_at<Elf32_Shdr>(header().e_shoff + uint64_t(index) * sizeof(Elf32_Shdr));
    }

    Elf32_Sym symbol(uint32_t table, uint32_t index) const {
        return record_at<Elf32_Sym>(section(table).sh_offset + uint64_t(index) * sizeof(Elf32_Sym));
    }

    Elf32_Rel relocation(uint32_t rel, uint32_t index) const {
        return record_at<Elf32_Rel>(section(rel).sh_offset + uint64_t(index) * sizeof(Elf32_Rel));
    }

    // The zero-terminated string at offset in a string table; false when it is not whole in it.
    bool string_at(uint32_t table, uint32_t offset, std::string& out) const {
        const Elf32_Shdr t = section(table);
        // An SHT_NOBITS table has no bytes in the file to read.
        if (t.sh_type == SHT_NOBITS || offset >= t.sh_size) return false;
        // The scan stops at the end of the table or of the file, whichever comes first.
        const uint64_t end = std::min<uint64_t>(uint64_t(t.sh_offset) + t.sh_size, data_.size());
        for (uint64_t at = uint64_t(t.sh_offset) + offset; at < end; at++) {
            if (data_[at] == 0) return true;
            out += char(data_[at]);
        }
        // Text without a terminator in range is discarded; out is not cleared on entry, so callers
        // pass an empty string.
        out.clear();
        return false;
    }

    std::string string_or_empty(uint32_t table, uint32_t offset) const {
        std::string s;
        string_at(table, offset, s);
        return s;
    }

    // A section as the findings name it. Until the section table is checked, names are known
    // only for the sections before `known_before`, as the loader reads them in order.
    std::string label(uint32_t index, uint32_t known_before = UINT32_MAX) const {
        // names_known_ becomes true in sections_checked; before that only sections below
        // known_before, which bad_name passes, have names shown.
        const bool known = names_known_ || index < known_before;
        const std::string name = known ? section_name(index) : "";
        return format("section %u '%s'", index, printable(name).c_str());
    }

    std::string section_name(uint32_t index) const {
        return string_or_empty(header().e_shstrndx, section(index).sh_name);
    }

    // "section 4 '.rel.data' entry 1": the relocation the loader was applying.
    std::string where(const LoaderPlace& p) const { return label(p.section) + format(" entry %d", p.entry); }

    uint32_t string_table_of(uint32_t symtab) const { return section(symtab).sh_link; }

    // A symbol's name where it has a readable one, else its number, as the loader labels it.
    std::string symbol_label(uint32_t strtab, const Elf32_Sym& sym, uint32_t index) const {
        std::string name;
        // A symbol with no name offset, an unreadable name or an empty one is shown as "#index".
        if (sym.st_name && string_at(strtab, sym.st_name, name) && !name.empty()) return name;
        return format("#%u", index);
    }

    // --- notes of the checker's own ---------------------------------------------------------

    void note(const std::string& message) {
        // The "note:" prefix keeps these keys apart from the warnings' keys, which start with a
        // message number.
        if (seen_.insert("note:" + message).second) findings_.push_back({"note", message});
    }

    void note_identification() {
        const Elf32_Ehdr h = header();
        // These differences only become notes: the loader never reads e_ident.
        if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) note("no \\x7fELF magic: the loader does not look at e_ident");
        if (h.e_ident[EI_CLASS] != ELFCLASS32)
            note(format("EI_CLASS %u (not ELF32): the loader does not look at it and reads the ELF32 layout",
                        h.e_ident[EI_CLASS]));
        if (h.e_ident[EI_DATA] != ELFDATA2LSB)
            note(format("EI_DATA %u (not little-endian): the loader does not look at it and reads little-endian fields",
                        h.e_ident[EI_DATA]));
    }

    // --- the loader's notes -----------------------------------------------------------------

    // What drew a note; key receives what makes two notes one finding.
    std::string explain_note(const LoaderLine& line, std::string& key) const {
        const LoaderPlace& p = line.place;
        const Elf32_Ehdr h = header();
        switch (line.message) {
        // The whole line is the key, so the same text from the loader gives one finding.
        case LoaderMessage::NOT_VALID:
            key += line.text;
            return format("e_type %u, e_machine %u (expected 1, ET_REL, and 3, EM_386)", h.e_type, h.e_machine);
        case LoaderMessage::SHENTSIZE:
            key += line.text;
            return format("e_shentsize %u (expected 40): 40-byte section headers are read anyway", h.e_shentsize);
        case LoaderMessage::SYMENT_MISMATCH:
            // Keyed by section, so each symbol table with a wrong entry size gives one finding
            // however often the loader prints it.
            key += format("section %d", p.section);
            return label(p.section) + format(": entry size %u (expected 16): entries are read as 16-byte records",
                                             section(p.section).sh_entsize);
        case LoaderMessage::NO_LINK:
            key += line.text;
            return explain_no_link(p.section);
        case LoaderMessage::UNDEFINED:
            // Keyed by the symbol's name, so each missing name is reported once.
            return explain_undefined(p, key);
        default:
            key += line.text;
            return "the loader reads the object otherwise than expected";
        }
    }

    std::string explain_no_link(uint32_t rel) const {
        // The name the loader looks for, already lower case, e.g. ".text" for ".rel.text".
        const std::string wanted = LOADER_TARGET_NAME(section_name(rel));
        std::string why = label(rel) + ": no section '" + printable(wanted) + "' before it: its relocations are skipped";
        // A matching section after the relocation section means the loader searched only in the
        // wrong order, so the advice is to reorder.
        for (uint32_t i = rel + 1; i < header().e_shnum; i++)
            if (LOADER_LOWER_CASE(section_name(i)) == wanted)
                return why + ": " + label(i) + " comes after it; place relocation sections after their targets";
        // sh_info is mentioned only when it names an existing section.
        const uint32_t info = section(rel).sh_info;
        if (info > 0 && info < header().e_shnum)
            why += "; its sh_info names " + label(info) + ", which the loader does not look at; name the target section " +
                   printable(wanted) + " or merge it into one";
        return why;
    }

    std::string explain_undefined(const LoaderPlace& p, std::string& key) const {
        const std::string name = string_or_empty(string_table_of(p.table), symbol(p.table, p.symbol).st_name);
        key += name;
        // One leading underscore is dropped before the hints, e.g. "_CreateFileA@28" becomes
        // "CreateFileA@28".
        const std::string bare = !name.empty() && name[0] == '_' ? name.substr(1) : name;
        return "undefined symbol '" + printable(name) +
               "' is not in the export table: it is bound to a stub that stops the program with its name if the guest "
               "calls it" + name_hint(bare);
    }

    // How a name the export table lacks may be meant as one of its names.
    std::string name_hint(const std::string& reported) const {
        const size_t at = reported.find('@');
        const std::string base = reported.substr(0, at);
        // Also tries base without its first character, for names that had two leading underscores;
        // e.g. base "CreateFileA" gives " (drop the argument-size suffix '@28')".
        if (at != std::string::npos && (exports_.has(base) || (!base.empty() && exports_.has(base.substr(1)))))
            return " (drop the argument-size suffix '@" + reported.substr(at + 1) + "')";
        // E.g. "__CreateFileA" arrives as "_CreateFileA", and "CreateFileA" is in the table.
        if (!reported.empty() && reported[0] == '_' && exports_.has(reported.substr(1)))
            return " (only one leading underscore is dropped)";
        // The hints are tried in order, and only the first that applies is given.
        if (const std::string* meant = exports_.same_but_case(reported))
            return " (names are case-sensitive: did you mean '" + *meant + "'?)";
        return "";
    }

    // --- the loader's stops -----------------------------------------------------------------

    using Explain = std::string (Checker::*)(const LoaderLine&) const;
    struct StopExplanation {
        LoaderMessage message;
        Explain explain;
    };
    static const StopExplanation STOPS[];

    std::string explain_stop(const LoaderLine& line) const;

    std::string no_memory(const LoaderLine&) const {
        // An empty file cannot be mapped, so it gets its own wording.
        return data_.empty() ? "empty file: nothing to map" : "no memory to map the object";
    }

    std::string header_too_small(const LoaderLine&) const {
        // 52 bytes is the size of Elf32_Ehdr.
        return format("file of %zu bytes is too short for an ELF32 header (52 bytes)", data_.size());
    }

    std::string no_symtab(const LoaderLine&) const {
        return header().e_shnum == 0 ? "no sections (e_shnum 0)" : "no symbol table (SHT_SYMTAB)";
    }

    std::string too_many_sections(const LoaderLine&) const {
        return format("%u sections: the loader keeps at most %d", header().e_shnum, MAX_SECTIONS);
    }

    std::string table_outside(const LoaderLine&) const {
        const Elf32_Ehdr h = header();
        return format("section header table (offset 0x%x, %u headers of 40 bytes) lies outside the file (%zu bytes)",
                      h.e_shoff, h.e_shnum, data_.size());
    }

    std::string bad_section_index(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        std::string what = "e_shstrndx";
        uint32_t index = header().e_shstrndx;
        // Which index was bad follows from the place fields: sh_link, then a relocation's symbol,
        // then the entry symbol, else e_shstrndx. entry is tested before symbol because a
        // relocation's place also sets a symbol.
        if (p.link_of >= 0) {
            what = label(p.link_of) + ": sh_link";
            index = section(p.link_of).sh_link;
        } else if (p.entry >= 0) {
            const Elf32_Sym sym = symbol(p.table, p.symbol);
            what = where(p) + ": relocation against '" + printable(symbol_label(string_table_of(p.table), sym, p.symbol)) +
                   "', whose section index";
            index = sym.st_shndx;
        } else if (p.symbol >= 0) {
            const Elf32_Sym sym = symbol(p.table, p.symbol);
            what = format("entry symbol %d '", p.symbol) +
                   printable(string_or_empty(string_table_of(p.table), sym.st_name)) + "': section index";
            index = sym.st_shndx;
        }
        return what + format(" %u is not a section (there are %u)", index, header().e_shnum);
    }

    std::string section_outside(const LoaderLine& line) const {
        const Elf32_Shdr s = section(line.place.section);
        return format("section %d: data at offset 0x%x, size 0x%x, lies outside the file (%zu bytes)", line.place.section,
                      s.sh_offset, s.sh_size, data_.size());
    }

    std::string bad_name(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        std::string what;
        uint32_t table, offset, known_before = UINT32_MAX;
        // A symbol number set means the bad name belongs to a symbol; otherwise it is a section's
        // name in e_shstrndx.
        if (p.symbol >= 0) {
            table = string_table_of(p.table);
            offset = symbol(p.table, p.symbol).st_name;
            what = (p.entry >= 0 ? where(p) : label(p.table)) + format(": symbol %d: name", p.symbol);
        } else {
            table = header().e_shstrndx;
            offset = section(p.section).sh_name;
            // While section names are read in order, only sections before this one have known
            // names, so the string table is labelled by name only if it comes earlier.
            known_before = p.section;
            what = format("section %d: name", p.section);
        }
        return what + format(" offset 0x%x lies outside ", offset) + label(table, known_before) +
               format(" (size 0x%x) or runs past its end", section(table).sh_size);
    }

    std::string nobits(const LoaderLine& line) const {
        const uint32_t i = line.place.section;
        const std::string name = printable(section_name(i));
        // The suggested objcopy uses the section's own name, or .bss when that name is unreadable.
        return label(i) + format(": SHT_NOBITS of 0x%x bytes: no memory is given beyond the file image, so uninitialised "
                                 "data must be laid out in the file; use objcopy --set-section-flags ",
                                 section(i).sh_size) +
               (name.empty() ? ".bss" : name) + "=alloc,load,contents,data";
    }

    std::string symtab_entsize_0(const LoaderLine& line) const {
        return label(line.place.section) + ": entry size 0: the table size is divided by it";
    }

    std::string symtab_short(const LoaderLine& line) const {
        const Elf32_Shdr s = section(line.place.section);
        // E.g. size 64 and entry size 20 give 3 entries, which may still run past the end when
        // read as 16-byte records.
        return label(line.place.section) + format(": %u entries of 16 bytes (size / entry size %u) run past its end",
                                                  s.sh_size / s.sh_entsize, s.sh_entsize);
    }

    std::string entry_outside(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        const Elf32_Sym sym = symbol(p.table, p.symbol);
        // sh_size is that of the section the symbol names, which the loader has already checked.
        return format("entry symbol %d '", p.symbol) + printable(string_or_empty(string_table_of(p.table), sym.st_name)) +
               format("': value 0x%x lies outside ", sym.st_value) + label(sym.st_shndx) +
               format(" (size 0x%x)", section(sym.st_shndx).sh_size);
    }

    // "'_start' (weak, in section 1)": a symbol of the entry's name that the loader passes by.
    std::string describe_symbol(const std::string& name, const Elf32_Sym& sym) const {
        // E.g. "'_start' (weak, in section 1)"; bindings outside the table are shown as "binding
        // N".
        const unsigned bind = ELF32_ST_BIND(sym.st_info);
        const char* how = name_of(BINDINGS, bind);
        std::string place = format("in section %u", sym.st_shndx);
        if (sym.st_shndx == SHN_UNDEF) place = "undefined";
        // Indices from 0x8000 up are negative as 16-bit signed numbers, so they are named as
        // special instead of as a section.
        if (sym.st_shndx & 0x8000) {  // a negative index to the loader
            const char* special = name_of(SPECIAL_INDICES, sym.st_shndx);
            place = special ? special : format("special section index 0x%x", sym.st_shndx);
        }
        return "'" + printable(name) + "' (" + (how ? how : format("binding %u", bind)) + ", " + place + ")";
    }

    std::string no_entry(const LoaderLine& line) const {
        const uint32_t table = line.place.table;
        const Elf32_Shdr s = section(table);
        std::string found;
        // The entry size is tested in the loop condition, so a table with entry size 0 lists
        // nothing rather than dividing by zero.
        for (uint32_t i = 0; s.sh_entsize && i < s.sh_size / s.sh_entsize; i++) {
            const Elf32_Sym sym = symbol(table, i);
            // Symbols the loader would accept as an entry are skipped; only _start or __start
            // symbols that are weak, local, undefined or special are listed.
            const bool candidate = int16_t(sym.st_shndx) > 0 && ELF32_ST_BIND(sym.st_info) == STB_GLOBAL;
            std::string name;
            if (!sym.st_name || candidate || !string_at(s.sh_link, sym.st_name, name)) continue;
            if (name != "_start" && name != "__start") continue;
            found += (found.empty() ? "; found only " : ", ") + describe_symbol(name, sym);
        }
        return "no global _start or __start defined in a section: no entry to call" + found;
    }

    std::string rel_entsize_0(const LoaderLine& line) const {
        return label(line.place.section) + ": entry size 0: the section size is divided by it";
    }

    std::string rel_short(const LoaderLine& line) const {
        const Elf32_Shdr s = section(line.place.section);
        // E.g. size 20 and entry size 8 give 2 entries, whose last 4 bytes the loader cannot fit.
        return label(line.place.section) + format(": %u entries of 8 bytes run past its end", s.sh_size / s.sh_entsize);
    }

    std::string rel_not_symtab(const LoaderLine& line) const {
        const uint32_t link = section(line.place.section).sh_link;
        return label(line.place.section) + format(": sh_link %u names ", link) + label(link) +
               ", which is not a symbol table";
    }

    std::string overlap(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        // overlapped is a section index unless it equals one of the two constants, which replace
        // the name.
        std::string what = "section '" + printable(section_name(p.overlapped)) + "'";
        if (p.overlapped == OVERLAPS_ELF_HEADER) what = "the ELF header";
        if (p.overlapped == OVERLAPS_SECTION_TABLE) what = "the section header table";
        return label(p.target) + " is relocated by " + label(p.section) + " but overlaps " + what +
               ": relocating it would change what the loader checked";
    }

    std::string rel_offset(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        // The offset is relative to the target section, whose size is shown for comparison.
        return where(p) + format(": relocated word at 0x%x lies outside ", relocation(p.section, p.entry).r_offset) +
               label(p.target) + format(" (size 0x%x)", section(p.target).sh_size);
    }

    std::string rel_symbol(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        const uint32_t symtab = section(p.section).sh_link;
        // The count assumes 16-byte entries, as the loader reads them.
        return where(p) + format(": symbol %d is outside ", p.symbol) + label(symtab) +
               format(" (%u entries)", section(symtab).sh_size / uint32_t(sizeof(Elf32_Sym)));
    }

    std::string relative_undefined(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        const unsigned type = ELF32_R_TYPE(relocation(p.section, p.entry).r_info);
        std::string name, shown = format("symbol %d", p.symbol);
        // Falls back to "symbol N" when the name cannot be read.
        if (string_at(string_table_of(p.table), symbol(p.table, p.symbol).st_name, name)) shown = "'" + printable(name) + "'";
        // R_386_PC32 gets the thunk advice; other types get the PIC hint, which is empty for
        // non-PIC types.
        const char* hint = type == R_386_PC32 ? "; call it through an import word (R_386_32), e.g. a thunk "
                                                "`jmp *imp_X` with `imp_X: .long X`"
                                              : pic_hint(type);
        return where(p) + ": " + type_name(type) + " against undefined symbol " + shown + hint;
    }

    std::string special_index(const LoaderLine& line) const {
        const LoaderPlace& p = line.place;
        const Elf32_Sym sym = symbol(p.table, p.symbol);
        const char* special = name_of(SPECIAL_INDICES, sym.st_shndx);
        return where(p) + ": relocation against '" + printable(symbol_label(string_table_of(p.table), sym, p.symbol)) +
               format("' with special section index 0x%x (%s): only undefined symbols and symbols defined in a section "
                      "can be relocated against",
                      sym.st_shndx, special ? special : "reserved");
    }

    std::string bad_type(const LoaderLine& line) const {
        const unsigned type = ELF32_R_TYPE(relocation(line.place.section, line.place.entry).r_info);
        // E.g. type 10 gives "R_386_GOTPC; compile with -fno-pic -fno-pie".
        return where(line.place) + ": " + type_name(type) + pic_hint(type);
    }

    // The whole file; every field is read from here through record_at.
    std::vector<uint8_t> data_;
    const Exports& exports_;
    std::vector<Finding> findings_;
    std::vector<std::string> lines_;
    // Keys of the findings already made, used to merge repeated lines into one finding.
    std::set<std::string> seen_;
    bool names_known_ = false;
};

// A stop message missing from this table is explained only by explain_stop's general text.
const Checker::StopExplanation Checker::STOPS[] = {
    {LoaderMessage::NO_MEMORY, &Checker::no_memory},
    {LoaderMessage::HEADER_TOO_SMALL, &Checker::header_too_small},
    {LoaderMessage::NO_SYMTAB, &Checker::no_symtab},
    {LoaderMessage::TOO_MANY_SECTIONS, &Checker::too_many_sections},
    {LoaderMessage::TABLE_OUTSIDE, &Checker::table_outside},
    {LoaderMessage::BAD_SECTION_INDEX, &Checker::bad_section_index},
    {LoaderMessage::SECTION_OUTSIDE, &Checker::section_outside},
    {LoaderMessage::BAD_NAME, &Checker::bad_name},
    {LoaderMessage::NOBITS, &Checker::nobits},
    {LoaderMessage::SYMTAB_ENTSIZE_0, &Checker::symtab_entsize_0},
    {LoaderMessage::SYMTAB_SHORT, &Checker::symtab_short},
    {LoaderMessage::ENTRY_OUTSIDE, &Checker::entry_outside},
    {LoaderMessage::NO_ENTRY, &Checker::no_entry},
    {LoaderMessage::REL_ENTSIZE_0, &Checker::rel_entsize_0},
    {LoaderMessage::REL_SHORT, &Checker::rel_short},
    {LoaderMessage::REL_NOT_SYMTAB, &Checker::rel_not_symtab},
    {LoaderMessage::OVERLAP, &Checker::overlap},
    {LoaderMessage::REL_OFFSET, &Checker::rel_offset},
    {LoaderMessage::REL_SYMBOL, &Checker::rel_symbol},
    {LoaderMessage::RELATIVE_UNDEF, &Checker::relative_undefined},
    {LoaderMessage::SPECIAL_INDEX, &Checker::special_index},
    {LoaderMessage::BAD_TYPE, &Checker::bad_type},
};

std::string Checker::explain_stop(const LoaderLine& line) const {
    for (const StopExplanation& s : STOPS)
        if (s.message == line.message) return (this->*s.explain)(line);
    return "the loader refuses the object";
}

// The whole file, or false with errno set.
bool read_file(const char* path, std::vector<uint8_t>& data) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t block[65536];
    ssize_t n;
    while ((n = read(fd, block, sizeof block)) > 0) data.insert(data.end(), block, block + n);
    // Saved because close may change errno before the caller reads it.
    const int error = errno;
    close(fd);
    errno = error;
    // True only when reading ended at end of file rather than on an error.
    return n == 0;
}

// --- the export table file ---------------------------------------------------------------

std::string trimmed(const std::string& line) {
    const char* space = " \t\n\r\f\v";
    const size_t first = line.find_first_not_of(space);
    if (first == std::string::npos) return "";
    // E.g. "  EXPORT(CreateFileA)\r\n" gives "EXPORT(CreateFileA)"; a line of only white space
    // gives "".
    return line.substr(first, line.find_last_not_of(space) - first + 1);
}

bool is_word(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// The name of an EXPORT(name) or UNIMPLEMENTED(name) line, or "" for any other.
std::string entry_name(const std::string& line) {
    for (const char* kind : {"EXPORT(", "UNIMPLEMENTED("}) {
        const size_t open = strlen(kind);
        // line.back() is reached only after the prefix matched, so the line is never empty there.
        if (line.compare(0, open, kind) != 0 || line.back() != ')') continue;
        const std::string name = line.substr(open, line.size() - open - 1);
        // E.g. "EXPORT(CreateFileA)" gives "CreateFileA", while "EXPORT( CreateFileA )" gives ""
        // because of the spaces.
        if (is_word(name)) return name;
    }
    return "";
}

// A line of the export table in quotes for a message, escaped as Python's repr() escapes a
// string.
std::string quoted(const std::string& line) {
    // Double quotes are used only when the line contains a single quote and no double quote.
    const char quote = line.find('\'') != std::string::npos && line.find('"') == std::string::npos ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : line) {
        if (c == '\\' || c == quote) out += '\\';
        // Bytes below 32 and 127 become \xNN; bytes from 128 up are copied unchanged.
        out += c >= 32 && c != 127 ? std::string(1, char(c)) : format("\\x%02x", c);
    }
    return out + quote;
}

// The names of an export table file; false with why filled in when it cannot be read.
bool load_exports(const char* path, std::vector<std::string>& names, std::string& why) {
    FILE* file = fopen(path, "r");
    if (!file) {
        const int error = errno;
        // E.g. "[Errno 2] No such file or directory: 'exports.def'".
        why = format("[Errno %d] %s: '%s'", error, strerror(error), path);
        return false;
    }
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, file)) {
        const std::string line = trimmed(buffer);
        // Blank lines and "//" comments are skipped; every other line must be an EXPORT or
        // UNIMPLEMENTED entry.
        if (line.empty() || line.compare(0, 2, "//") == 0) continue;
        const std::string name = entry_name(line);
        if (name.empty()) {
            // The first line that is not an entry ends the load, and main then stops with status
            // 2.
            why = "unexpected line: " + quoted(line);
            fclose(file);
            return false;
        }
        names.push_back(name);
    }
    fclose(file);
    return true;
}

// --- the command line --------------------------------------------------------------------

struct Options {
    bool quiet = false, strict = false, loader_lines = false;
    const char* exports = nullptr;
    std::vector<const char*> objects;
};

[[noreturn]] void usage_error(const std::string& why) {
    fputs(USAGE, stderr);
    fprintf(stderr, "vanobj-check: error: %s\n", why.c_str());
    exit(2);
}

Options parse_options(int argc, char** argv) {
    Options o;
    std::string unknown;
    bool options_end = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // After "--" every argument is an object, and so is "-" on its own.
        if (options_end || arg == "-" || arg[0] != '-') {
            o.objects.push_back(argv[i]);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "-h" || arg == "--help") {
            fputs(USAGE, stdout);
            fputs(HELP, stdout);
            exit(0);
        } else if (arg == "-q" || arg == "--quiet") {
            o.quiet = true;
        } else if (arg == "--strict") {
            o.strict = true;
        } else if (arg == "--loader-lines") {
            o.loader_lines = true;
        } else if (arg.compare(0, 10, "--exports=") == 0) {
            // Points into argv, which lives as long as the program.
            o.exports = argv[i] + 10;
        } else if (arg == "--exports") {
            // A following argument that starts with '-' counts as no argument at all.
            if (i + 1 == argc || argv[i + 1][0] == '-') usage_error("argument --exports: expected one argument");
            o.exports = argv[++i];
        } else {
            // Unknown options are collected and reported together after the loop, and only when
            // objects were given.
            unknown += (unknown.empty() ? "" : " ") + arg;
        }
    }
    if (o.objects.empty()) usage_error("the following arguments are required: OBJECT");
    if (!unknown.empty()) usage_error("unrecognized arguments: " + unknown);
    return o;
}

// Checks one object and prints what the options ask for; true when it fails the check.
bool check_object(const char* path, const Options& o, Exports& exports) {
    std::vector<Checker::Finding> findings;
    std::vector<std::string> lines;
    std::vector<uint8_t> data;
    // A file that cannot be read gets a single error, and the lines the loader would print for it.
    if (!read_file(path, data)) {
        // The loader goes on with a size of 0, which it cannot map.
        findings.push_back({"error", std::string("cannot read: ") + strerror(errno)});
        lines = {LOADER_MESSAGE_FORMAT(LoaderMessage::CANNOT_OPEN), LOADER_MESSAGE_FORMAT(LoaderMessage::NO_MEMORY)};
    } else {
        Checker checker(std::move(data), exports);
        // The table is rebuilt for each object from the same names.
        checker.run(path, exports.table());
        findings = checker.findings();
        lines = checker.lines();
    }
    int errors = 0, warnings = 0;
    for (const Checker::Finding& f : findings) {
        errors += strcmp(f.severity, "error") == 0;
        warnings += strcmp(f.severity, "warning") == 0;
        if (!o.loader_lines) printf("%s: %s: %s\n", path, f.severity, f.message.c_str());
    }
    // With --loader-lines the findings are not printed, but they still decide the result.
    if (o.loader_lines)
        for (const std::string& line : lines) printf("%s: %s\n", path, line.c_str());
    const int notes = int(findings.size()) - errors - warnings;
    // Without --quiet a clean object gets "ok", and any other a count by severity.
    if (!o.quiet && !o.loader_lines && findings.empty()) printf("%s: ok\n", path);
    if (!o.quiet && !o.loader_lines && !findings.empty())
        printf("%s: %d error(s), %d warning(s), %d note(s)\n", path, errors, warnings, notes);
    // Notes never fail an object; warnings fail it only with --strict.
    return errors || (o.strict && warnings);
}

}  // namespace

// A guest is never entered here: a call of an undefined import cannot happen.
void END_AFTER_OPERATOR() {
    exit(EXIT_UNHANDLED);
}

int main(int argc, char** argv) {
    const Options o = parse_options(argc, argv);
    Exports exports;
    // Without --exports the names built into the platform from exports.def are used.
    if (!o.exports) exports.names.assign(std::begin(PLATFORM_EXPORT_NAMES), std::end(PLATFORM_EXPORT_NAMES));
    std::string why;
    // load_exports appends to names, which is empty here because the built-in names were not
    // loaded.
    if (o.exports && !load_exports(o.exports, exports.names, why)) {
        fprintf(stderr, "vanobj-check: cannot read export table %s: %s\n", o.exports, why.c_str());
        return 2;
    }
    bool failed = false;
    // |= lets every object be checked and printed even after one has failed.
    for (const char* path : o.objects) failed |= check_object(path, o, exports);
    return failed ? 1 : 0;
}
