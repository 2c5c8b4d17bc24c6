// Start-up: prepares the process, then loads, links and enters the guest object.
#include "ground/process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "d3d/d3d.h"
#include "dinput/dinput.h"
#include "dsound/dsound.h"
#include "exports.h"
#include "ground/ending.h"
#include "ground/settings.h"
#include "loader.h"
#include "win32/crash.h"
#include "win32/trace.h"
#include "window/window.h"
#if VANTOR_WOW64
#include "wow64/arena.h"
#include "wow64/guestcpu.h"
#include "wow64/thunks.h"
#endif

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

// One game directory, one running game: two programs would write the same save files. The
// lock belongs to the open directory itself (no file is created) and lives as long as the
// process: the kernel releases it on every end, crash and kill included.
static void claim_game_directory() {
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        printf("warning: cannot open the game directory to lock it: %s\n", strerror(errno));
        return;
    }
    if (flock(directory, LOCK_EX | LOCK_NB) == 0) return;
    if (errno != EWOULDBLOCK) {
        printf("warning: cannot lock the game directory: %s\n", strerror(errno));
        return;
    }
    char path[PATH_MAX];
    if (!getcwd(path, sizeof path)) snprintf(path, sizeof path, ".");
    char line[PATH_MAX + 80];
    snprintf(line, sizeof line, "A game is already running in %s: end it first (one game per directory).", path);
    PRINT_LINE(line);
    RECORD_STOP(line);
    exit(EXIT_UNHANDLED);
}

// The player's settings: the user's file, the game directory's, the launcher's options.
static void read_settings() {
    settings::set_key_check(window::key_name);
    settings::load_for_game(stdout);
    PREPAREINPUT();
    PREPARESOUND();
}

// The layers below the subsystems know none of them: each subsystem registers what they call.
static void connect_subsystems() {
    CONNECT_INPUT();
    CONNECT_3D();
}

#if VANTOR_WOW64
// The 64-bit programs: guest memory below 4 GiB, and the way the guest's 32-bit code runs
// (the native switch, or the emulated CPU where the machine offers no 32-bit code segment).
static void prepare_guest_cpu() {
    char why[256];
    if (!arena::RESERVE(why, sizeof why)) FATAL_STOPF("Cannot keep guest memory below 4 GiB: %s", why);
    if (!guestcpu::CHOOSE(why, sizeof why)) FATAL_STOPF("Cannot run the game's 32-bit code: %s", why);
    guestcpu::SET_FAULT_HANDLER(REPORT_GUEST_FAULT);
    thunks::CONNECT();
}

// `--guest-cpu`: says which way this machine runs the game's code, and ends (the launcher's
// --check and the tests ask).
static void tell_guest_cpu_if_asked(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "--guest-cpu") != 0) return;
    char why[256];
    if (!guestcpu::CHOOSE(why, sizeof why)) {
        printf("guest CPU: none (%s)\n", why);
        exit(EXIT_UNHANDLED);
    }
    char reason[sizeof why + 4] = "";
    if (guestcpu::CHOSEN() == guestcpu::KIND::EMULATED && !guestcpu::NATIVE_AVAILABLE(why, sizeof why))
        snprintf(reason, sizeof reason, " (%s)", why);
    printf("guest CPU: %s%s\n", guestcpu::CHOSEN_NAME(), reason);
    exit(0);
}
#else
static void prepare_guest_cpu() {}
static void tell_guest_cpu_if_asked(int, char**) {}
#endif

int main(int argc, char** argv) {
    tell_guest_cpu_if_asked(argc, argv);
    PREPAREENDING();
    INSTALLCRASHHANDLERS();
    prepare_guest_cpu();
    G_FXSYNCMUTEX = CREATEMUTEX();
    ZBUFFER[0] = '\0';
    G_PDEBUGCALLMUTEX = CREATEMUTEX();
    G_DSTARTTIME = TIMER();
    G_FINDFILEMUTEX = CREATEMUTEX();
    enter_executable_directory();
    claim_game_directory();
    read_settings();
    connect_subsystems();
    printf("starting...\n");
    IFILEPOSONPATH = FILE_POSITION_IN_PATH(__FILE__);
    LoaderListener trace;  // prints the section trace and the loader's notes
    const LoaderResult loaded = LOADGUEST("vanobj.o", PLATFORM_EXPORTS, trace);
    if (!loaded.linked) FATAL_STOP(loaded.stop.text);
    ENTERGUEST();
}
