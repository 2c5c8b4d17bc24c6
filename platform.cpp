// Start-up: prepares the process, then loads, links and enters the guest object.
#include "platform.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "loader.h"
#include "win32/crash.h"
#include "win32/files.h"
#include "win32/trace.h"

// The program runs from its own directory, where it finds vanobj.o and the game's files.
static void enter_executable_directory() {
    char path[PATH_MAX];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0) return;
    path[len] = '\0';
    char* slash = strrchr(path, '/');
    if (!slash) return;
    *(slash == path ? slash + 1 : slash) = '\0';
    if (chdir(path) != 0) printf("warning: cannot enter the program's directory %s\n", path);
}

int main() {
    PREPAREFILES();
    INSTALLCRASHHANDLERS();
    G_FXSYNCMUTEX = CREATEMUTEX();
    ZBUFFER[0] = '\0';
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    G_FINDFILEMUTEX = CREATEMUTEX();
    enter_executable_directory();
    printf("starting...\n");
    IFILEPOSONPATH = FILE_POSITION_IN_PATH(__FILE__);
    LOADGUEST("vanobj.o");
    ENTERGUEST();
}
