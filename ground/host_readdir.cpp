// The 32-bit readdir of the libraries the programs load, libao among them (it finds its output
// plugins with it). Under qemu-i386 the kernel serves the emulator 64-bit directory offsets,
// which glibc's 32-bit readdir cannot hand on: it fails with EOVERFLOW, the library sees an
// empty directory, and libao offers only its built-in null, wav, raw and au drivers (no
// sound). The programs export this readdir in its place: the 64-bit entry, rewritten in place
// (in the directory stream's own buffer, so each stream's entry lasts until its next read, as
// with glibc's) with the inode number and offset cut to 32 bits. Only seekdir would need the
// whole offset, and no library the programs load seeks in such a directory.
#include "ground/host_readdir.h"

#include <stddef.h>
#include <string.h>

static_assert(offsetof(Dirent32, d_name) == 11, "the 32-bit dirent's name follows its 11 bytes of fields");
static_assert(offsetof(dirent64, d_name) >= offsetof(Dirent32, d_name), "the 32-bit entry fits over the 64-bit one");

extern "C" Dirent32* readdir_32(DIR* directory) {
    dirent64* entry = readdir64(directory);
    if (!entry) return nullptr;
    const uint64_t inode = entry->d_ino;
    const int64_t offset = entry->d_off;
    const uint8_t type = entry->d_type;
    Dirent32* shorter = reinterpret_cast<Dirent32*>(entry);
    // Names are at most 255 bytes; the entry's record ends with its name's terminator, and the
    // next entry of the stream follows it.
    memmove(shorter->d_name, entry->d_name, strlen(entry->d_name) + 1);
    shorter->d_ino = uint32_t(inode);
    shorter->d_off = int32_t(offset);
    shorter->d_reclen = uint16_t(offsetof(Dirent32, d_name) + strlen(shorter->d_name) + 1);
    shorter->d_type = type;
    return shorter;
}
