// The programs' 32-bit readdir, exported under glibc's name for the libraries they load
// (host_readdir.cpp says why).
#pragma once
#include <dirent.h>
#include <stdint.h>

// glibc's struct dirent of 32-bit programs without large-file support.
struct Dirent32 {
    uint32_t d_ino;
    int32_t d_off;
    uint16_t d_reclen;
    uint8_t d_type;
    char d_name[256];
};

extern "C" Dirent32* readdir_32(DIR* directory) __asm__("readdir");
