/* /init of the wow64 test machine (run-native.sh): runs the wow64 tests and the thunk
 * benchmark with the native switch, then powers the machine off. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

static void run(char* const argv[]) {
    printf("=== VANTOR_GUEST_CPU=native %s\n", argv[0]);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("VANTOR_GUEST_CPU", "native", 1);
        execv(argv[0], argv);
        perror("execv");
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        printf("=== exit status %d\n", WEXITSTATUS(status));
    else
        printf("=== killed by signal %d\n", WTERMSIG(status));
    fflush(stdout);
}

int main(void) {
    mount("proc", "/proc", "proc", 0, NULL);
    struct utsname u;
    uname(&u);
    printf("=== kernel %s %s\n", u.release, u.machine);
    char* tests[] = {"/t/test_wow64", "--no-colors", NULL};
    run(tests);
    char* bench[] = {"/t/bench_thunks", NULL};
    run(bench);
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
