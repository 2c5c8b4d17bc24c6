// The guest object loader: reads vanobj.o into one executable mapping, links it in place
// against the export table and enters it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

constexpr int MAX_SECTIONS = 32;

extern uint8_t* PGOBJ;
extern std::vector<std::string> G_SSECNAME;
extern uint8_t* G_PSECPTR[MAX_SECTIONS];
extern void (*PFSTART)();

// Loads and links the named object; every malformed object ends in a fatal stop.
void LOADGUEST(const char* path);

// Links an object image already in memory (size bytes at image, which becomes PGOBJ) in place.
void LINKGUEST(uint8_t* image, uint32_t size);

// Calls the guest's entry; ends the program with exit status 0 when it returns.
[[noreturn]] void ENTERGUEST();
