// Runs the loader alone on one object file and prints what the platform prints about it (the
// section trace, the notes and the line it stops at), without entering the guest.
// Exit status: 0 when the object was linked, 1 when the loader stopped, 2 on misuse.
#include <stdio.h>

#include "loader.h"
#include "ground/lines.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: loader_lines OBJECT\n");
        return 2;
    }
    LoaderListener trace;
    const LoaderResult result = LOADGUEST(argv[1], PLATFORM_EXPORTS, trace);
    if (result.linked) return 0;
    PRINT_LINE(result.stop.text);
    return 1;
}
