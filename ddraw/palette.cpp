// Palettes: up to 256 colours for 8-bit frames, kept as blue, green, red. New colours reach
// the screen when the 8-bit primary surface is next unlocked.
#include <stdlib.h>

#include "ddraw/ddraw.h"
#include "win32/guestmem.h"

// The entry count the creation flags ask for.
static uint32_t entry_count(DWORD flags) {
    if (flags & DDPCAPS_4BIT) return (flags & DDPCAPS_8BIT) ? 256 : 16;
    if (flags & DDPCAPS_8BIT) return 256;
    if (flags & DDPCAPS_2BIT) return 4;
    if (flags & DDPCAPS_1BIT) return 2;
    return 0;
}

static void store_entry(DDPALETTE* palette, uint32_t index, const PALETTEENTRY& entry) {
    palette->entries[index][0] = entry.peBlue;
    palette->entries[index][1] = entry.peGreen;
    palette->entries[index][2] = entry.peRed;
}

extern "C" {

GUESTCALL HRESULT IDirectDraw_5_CreatePalette(DDHEADER*, DWORD dwFlags, const PALETTEENTRY* lpColorTable,
                                              GUESTSLOT<DDPALETTE> lplpDDPalette, void*) {
    CHECK_WRITABLE(lplpDDPalette, DDERR_INVALIDPARAMS);
    CHECK_READABLE_BYTES(lpColorTable, entry_count(dwFlags) * sizeof(PALETTEENTRY), DDERR_INVALIDPARAMS);
    FILL_DDPALETTE_FUNCS();
    DDPALETTE* palette = static_cast<DDPALETTE*>(NEW_OBJECT(sizeof(DDPALETTE), DDPALETTE_FUNCS, TYPE_DDPALETTE));
    *lplpDDPalette = palette;
    palette->count = entry_count(dwFlags);
    for (uint32_t i = 0; i < palette->count; i++) store_entry(palette, i, lpColorTable[i]);
    return DD_OK;
}

// Entries that would fall beyond the 256 of the palette are not stored.
GUESTCALL HRESULT ddPalette_6_SetEntries(DDPALETTE* self, DWORD, DWORD dwStartingEntry, DWORD dwCount,
                                         const PALETTEENTRY* lpEntries) {
    DWORD room = dwStartingEntry < 256 ? 256 - dwStartingEntry : 0;
    DWORD count = dwCount < room ? dwCount : room;
    if (count) CHECK_READABLE_BYTES(lpEntries, count * sizeof(PALETTEENTRY), DDERR_INVALIDPARAMS);
    for (DWORD i = 0; i < count; i++) store_entry(self, dwStartingEntry + i, lpEntries[i]);
    return DD_OK;
}

GUESTCALL HRESULT ddPalette_2_Release(DDPALETTE* self) {
    FREE_OBJECT(self);
    return DD_OK;
}

}  // extern "C"
