// The guest object loader: reads vanobj.o into one executable mapping, links it in place
// against an export table and enters it. It stops at the first fault of an object and returns
// that fault; what to do about it (the platform's fatal stop, the object checker's finding) is
// the caller's.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "exports.h"

constexpr int MAX_SECTIONS = 32;

extern uint8_t* PGOBJ;
extern std::vector<std::string> G_SSECNAME;
extern uint8_t* G_PSECPTR[MAX_SECTIONS];
extern void (*PFSTART)();

// The loader's lines about an object, one per entry of loader_messages.def.
enum class LoaderMessage {
#define STOP(id, format) id,
#define NOTE(id, format) id,
#include "loader_messages.def"
#undef STOP
#undef NOTE
};

// The format of a message, as loader_messages.def gives it.
const char* LOADER_MESSAGE_FORMAT(LoaderMessage message);

// What the loader was reading when it wrote a line, for a program that explains the line (the
// object checker): section and symbol indices, -1 where none applies. While linking, section
// is the relocation section, target the section it relocates and entry its relocation.
struct LoaderPlace {
    int section = -1;   // the section checked
    int table = -1;     // the symbol table read
    int symbol = -1;    // the symbol read (an entry candidate, or a relocation's symbol)
    int target = -1;    // the section a relocation section relocates
    int entry = -1;     // the relocation entry applied
    int link_of = -1;   // the section whose sh_link is the index refused (BAD_SECTION_INDEX)
    int overlapped = -1;  // what a relocated section overlaps: a section, or one of the two below
};
constexpr int OVERLAPS_ELF_HEADER = -2;
constexpr int OVERLAPS_SECTION_TABLE = -3;

// One line of the loader: its message, its text (cut to 1023 bytes) and where it was found.
struct LoaderLine {
    LoaderMessage message;
    char text[1024];
    LoaderPlace place;
};

// The end of loading: linked, or refused with the line the loader stops at.
struct LoaderResult {
    bool linked = false;
    LoaderLine stop{};
};

// What the loader tells its caller while it works. The base class prints what the platform
// prints: the section trace and each note on standard output.
class LoaderListener {
public:
    virtual ~LoaderListener() = default;
    // A section taken into the image, in table order, before its relocations are applied.
    virtual void section_placed(const char* name, uint32_t offset, const uint8_t* address);
    // A line after which loading goes on.
    virtual void note(const LoaderLine& line);
    // The section table is checked: every section lies in the file and has a name.
    virtual void sections_checked() {}
    // A relocation section found its target; its own checks follow.
    virtual void relocations_found(uint32_t /*rel*/, uint32_t /*target*/) {}
};

// Loads and links the named object.
LoaderResult LOADGUEST(const char* path, const ExportTable& exports, LoaderListener& listener);

// Links an object image already in memory (size bytes at image, which becomes PGOBJ) in place.
LoaderResult LINKGUEST(uint8_t* image, uint32_t size, const ExportTable& exports, LoaderListener& listener);

// The section a relocation section relocates, by the loader's rule, in lower case: a dot and
// the part of the name after its last dot (".rel.Text" -> ".text").
std::string LOADER_TARGET_NAME(const std::string& relocation_section);

// A section name as the loader compares it: A-Z in lower case, every other byte as it is.
std::string LOADER_LOWER_CASE(std::string name);

// Where the guest image lies in memory, [start, end): the object as read (PGOBJ and its size),
// known from the moment linking starts; empty before. Plain reads: a signal handler may ask.
struct GuestImage {
    uintptr_t start = 0, end = 0;
    bool contains(uintptr_t address) const { return address >= start && address < end; }
};
GuestImage GUEST_IMAGE();

// Calls the guest's entry; ends the program with exit status 0 when it returns.
[[noreturn]] void ENTERGUEST();
