#include "exports.h"

// Each entry point is a guest-callable function of its own signature; the table only
// needs its address.
#define EXPORT(name) extern "C" void name();
#define UNIMPLEMENTED(name) extern "C" void name();
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED

const EXPORTENTRY G_AEXPORTLIST[EXPORT_COUNT] = {
#define EXPORT(name) {#name, reinterpret_cast<void*>(&name)},
#define UNIMPLEMENTED(name) {#name, reinterpret_cast<void*>(&name)},
#include "exports.def"
#undef EXPORT
#undef UNIMPLEMENTED
};
