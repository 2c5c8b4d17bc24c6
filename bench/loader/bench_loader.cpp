// Loading and linking a large generated guest object: reports the time per relocation.
// usage: bench_loader [relocations]   (default one million)
#include <elf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "exports.h"
#include "loader.h"
#include "win32/trace.h"

namespace {

// A section of the generated object, in header order.
struct Section {
    std::string name;
    // link, info and entsize go straight into the section header; the offset and size come from
    // data when the object is laid out.
    uint32_t type = SHT_NULL, link = 0, info = 0, entsize = 0;
    std::vector<uint8_t> data = {};
};

template <typename T>
void append(std::vector<uint8_t>& out, const T& value) {
    // Copies the value's raw bytes in host order onto the end of out.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// .text with a returning _start, .data holding one word per relocation, .rel.data relocating
// each word: a quarter against a defined symbol (absolute), a quarter PC-relative, half
// against entry points by name (the export table search).
std::vector<uint8_t> make_object(uint32_t relocations, uint32_t text_bytes) {
    // Sections are used by index: the relocation, symbol and string links below and e_shstrndx all
    // assume this order.
    std::vector<Section> s(7);
    s[0] = {"", SHT_NULL};
    s[1] = {".text", SHT_PROGBITS};
    s[1].data.assign(text_bytes, 0x90);
    s[1].data[0] = 0xC3;
    s[2] = {".data", SHT_PROGBITS};
    // One zeroed 4-byte word per relocation, so relocation i patches the word at offset i * 4.
    s[2].data.assign(size_t(relocations) * 4, 0);
    // Linked to the symbol table (4); applies to .data (2).
    s[3] = {".rel.data", SHT_REL, 4, 2, sizeof(Elf32_Rel)};
    // Linked to the string table (5); info 2 is the index of the first global symbol, after the
    // null and section symbols.
    s[4] = {".symtab", SHT_SYMTAB, 5, 2, sizeof(Elf32_Sym)};
    s[5] = {".strtab", SHT_STRTAB};
    s[6] = {".shstrtab", SHT_STRTAB};

    std::vector<uint8_t>& strtab = s[5].data;
    // A leading zero byte makes offset 0 the empty name.
    strtab.push_back(0);
    auto add_name = [&](const char* name) {
        // Returns the offset before appending the name and its terminator: the first call,
        // "_start", gets 1 and leaves the table 8 bytes long.
        uint32_t at = strtab.size();
        strtab.insert(strtab.end(), name, name + strlen(name) + 1);
        return at;
    };
    append(s[4].data, Elf32_Sym{});
    Elf32_Sym text_sym{};
    text_sym.st_info = ELF32_ST_INFO(STB_LOCAL, STT_SECTION);
    text_sym.st_shndx = 1;
    append(s[4].data, text_sym);
    Elf32_Sym start{};
    start.st_name = add_name("_start");
    start.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_FUNC);
    start.st_shndx = 1;
    append(s[4].data, start);
    // Three symbols come before the imports: null, the .text section symbol and _start.
    const uint32_t first_import = 3;
    // Each export becomes a global symbol with section index 0, undefined, so the loader must find
    // it by name.
    for (const EXPORTENTRY& e : G_AEXPORTLIST) {
        Elf32_Sym imp{};
        imp.st_name = add_name(("_" + std::string(e.name)).c_str());
        imp.st_info = ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE);
        append(s[4].data, imp);
    }
    for (uint32_t i = 0; i < relocations; i++) {
        Elf32_Rel r;
        r.r_offset = i * 4;
        switch (i % 4) {
        case 0: r.r_info = ELF32_R_INFO(1, R_386_32); break;
        case 1: r.r_info = ELF32_R_INFO(2, R_386_PC32); break;
        // Symbols 1 and 2 take i % 4 of 0 and 1; the rest cycle through the imports in steps of 7,
        // e.g. i = 6 with an EXPORT_COUNT of 10 gives symbol 3 + 42 % 10 = 5.
        default: r.r_info = ELF32_R_INFO(first_import + (i * 7) % EXPORT_COUNT, R_386_32); break;
        }
        append(s[3].data, r);
    }

    std::vector<uint8_t> shstr{0};
    std::vector<uint32_t> name_at;
    for (Section& sec : s) {
        // The offset is taken before the name is added: ".text" lands at 1, ".data" at 7.
        name_at.push_back(sec.name.empty() ? 0 : shstr.size());
        if (!sec.name.empty()) shstr.insert(shstr.end(), sec.name.begin(), sec.name.end() + 1);
        if (!sec.name.empty()) shstr.back() = 0;
    }
    s[6].data = shstr;

    // Room for the ELF header, which is written last because e_shoff depends on the size of all
    // section data.
    std::vector<uint8_t> out(sizeof(Elf32_Ehdr), 0);
    std::vector<Elf32_Shdr> headers;
    for (size_t i = 0; i < s.size(); i++) {
        Elf32_Shdr h{};
        h.sh_name = name_at[i];
        h.sh_type = s[i].type;
        h.sh_offset = s[i].data.empty() ? 0 : out.size();
        h.sh_size = s[i].data.size();
        h.sh_link = s[i].link;
        h.sh_info = s[i].info;
        h.sh_entsize = s[i].entsize;
        out.insert(out.end(), s[i].data.begin(), s[i].data.end());
        while (out.size() % 4) out.push_back(0);
        headers.push_back(h);
    }
    Elf32_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_type = ET_REL;
    eh.e_machine = EM_386;
    eh.e_version = EV_CURRENT;
    eh.e_shoff = out.size();
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_shentsize = sizeof(Elf32_Shdr);
    eh.e_shnum = s.size();
    eh.e_shstrndx = 6;
    for (const Elf32_Shdr& h : headers) append(out, h);
    memcpy(out.data(), &eh, sizeof eh);
    return out;
}

double seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// On a busy machine the wall clock counts other programs' turns too; the CPU time this
// process spent (user and kernel: reading, page faults, relocating) does not.
struct Cost {
    // Start high so the first run's figures replace them through std::min.
    double wall = 1e9, cpu = 1e9;
};

}  // namespace

int main(int argc, char** argv) {
    // Base 0 lets the count be given in hex or octal too.
    uint32_t relocations = argc > 1 ? strtoul(argv[1], nullptr, 0) : 1000000;
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    // A 24 MiB .text adds reading and mapping to the measured cost.
    std::vector<uint8_t> object = make_object(relocations, 24 << 20);
    char path[] = "/tmp/bench_loader_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, object.data(), object.size()) != ssize_t(object.size())) {
        perror("writing the generated object");
        return 1;
    }
    close(fd);
    FILE* quiet = freopen("/dev/null", "w", stdout);  // the loader's section trace
    Cost best;
    LoaderListener trace;
    // The best wall and best CPU times are kept separately and may come from different runs.
    for (int run = 0; run < 5; run++) {
        double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
        // The generated imports are resolved against PLATFORM_EXPORTS; any refusal ends the
        // benchmark.
        if (!LOADGUEST(path, PLATFORM_EXPORTS, trace).linked) {
            fprintf(stderr, "the generated object was refused\n");
            return 1;
        }
        best.cpu = std::min(best.cpu, seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu);
        best.wall = std::min(best.wall, seconds(CLOCK_MONOTONIC) - wall);
    }
    unlink(path);
    if (quiet) fclose(quiet);
    double load[3] = {};
    FILE* loadavg = fopen("/proc/loadavg", "r");
    if (loadavg) {
        // A load of -1 marks an unreadable /proc/loadavg.
        if (fscanf(loadavg, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        fclose(loadavg);
    }
    fprintf(stderr, "object: %.1f MB, %u relocations (1/4 absolute, 1/4 PC-relative, 1/2 by entry name)\n",
            object.size() / 1e6, relocations);
    // Per-relocation figures divide seconds by the count: 8 ms of CPU for one million relocations
    // is 8 ns, within the goal.
    fprintf(stderr, "load + link, best of 5: %.1f ms wall, %.1f ns per relocation; %.1f ms CPU, %.1f ns per "
            "relocation (goal: at most 10); load average %.2f %.2f %.2f\n",
            best.wall * 1e3, best.wall * 1e9 / relocations, best.cpu * 1e3, best.cpu * 1e9 / relocations,
            load[0], load[1], load[2]);
    return 0;
}
