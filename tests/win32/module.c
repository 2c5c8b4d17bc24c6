/* A host library for GetModuleHandleA's search: says which file was loaded and unloaded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

static const char* own_path(void) {
    Dl_info info;
    return dladdr((void*)own_path, &info) ? info.dli_fname : "?";
}

__attribute__((constructor)) static void loaded(void) {
    printf("module %s loaded\n", own_path());
}

__attribute__((destructor)) static void unloaded(void) {
    printf("module %s unloaded\n", own_path());
}
