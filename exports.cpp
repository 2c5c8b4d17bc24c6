#include "exports.h"

#include "win32/entries.h"
#include "win32/guestcall.h"

// The entries that stop the program when called are declared where they are defined
// (win32/unimplemented.cpp); the others by their subsystems' headers, with the types the
// 64-bit build's thunks read the guest's arguments by.
#define EXPORT(name)
#define UNIMPLEMENTED(name) extern "C" GUESTCALL void name();
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

#if VANTOR_WOW64
#define ENTRY_OF(name) {#name, reinterpret_cast<void*>(&name), &GUEST_THUNK_OF<&name>::handle, GUEST_THUNK_OF<&name>::ARGBYTES},
#else
#define ENTRY_OF(name) {#name, reinterpret_cast<void*>(&name)},
#endif

const EXPORTENTRY G_AEXPORTLIST[EXPORT_COUNT] = {
#define EXPORT(name) ENTRY_OF(name)
#define UNIMPLEMENTED(name) ENTRY_OF(name)
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED
};
