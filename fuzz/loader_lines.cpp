// Runs the loader alone on one object file and prints what it prints, without entering the
// guest. Exit status: 0 when the object was linked, 1 when the loader stopped, 2 on misuse.
#include <stdio.h>

#include "fuzz/loader_stubs.h"
#include "loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: loader_lines OBJECT\n");
        return 2;
    }
    try {
        LOADGUEST(argv[1]);
    } catch (const LoaderStop&) {
        return 1;
    }
    return 0;
}
