// Runs a piece of code in a child process, for behaviour that ends the process (fatal stops)
// or leaves a thread running for ever (the render thread). The child's standard input is
// empty, so an operator wait returns at once.
#pragma once
#include <fcntl.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

struct ChildResult {
    int status;  // exit status, or 128 + signal number
    std::string output;
};

template <typename F>
ChildResult run_in_child(F&& body) {
    fflush(stdout);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return ChildResult{-1, "pipe failed"};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        dup2(pipe_fds[1], 1);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        body();
        fflush(stdout);
        _exit(0);
    }
    close(pipe_fds[1]);
    ChildResult result{-1, ""};
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) result.output.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
