// The operator wait with the window part the input subsystem installs: the window is held
// still while the wait lasts, its events are looked at until the operator answers or the
// window is closed, and a closed window leaves standard input unread.
#include <doctest/doctest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ground/ending.h"
#include "tests/render/child.h"

namespace {

std::string steps;
int looks_until_closed;

void begin() {
    steps += "begin ";
}
bool look() {
    steps += "look ";
    return --looks_until_closed > 0;
}
void end() {
    steps += "end";
}

// Runs the operator wait in a child whose standard input is a pipe holding `typed`, and
// prints the hook's steps and what standard input still holds afterwards.
ChildResult wait_with(const char* typed, int looks) {
    return run_in_child([=] {
        int input[2];
        if (pipe(input) != 0) _exit(3);
        if (write(input[1], typed, strlen(typed)) < 0) _exit(3);
        dup2(input[0], STDIN_FILENO);
        close(input[1]);  // the end of input is input too: a wait ends at it
        steps.clear();
        looks_until_closed = looks;
        SET_OPERATOR_WAIT_HOOK(OPERATOR_WAIT_HOOK{begin, look, end});
        OPERATOR_WAIT();
        char left[8] = {};
        ssize_t n = read(STDIN_FILENO, left, sizeof left - 1);
        printf("%s | left: %s\n", steps.c_str(), n > 0 ? left : "");
    });
}

}  // namespace

TEST_CASE("the operator wait holds the window, takes one character and lets the window go") {
    ChildResult typed = wait_with("ab", 5);
    CHECK(typed.output == "begin end | left: b\n");
    CHECK(typed.status == 0);
}

TEST_CASE("a window closed during the operator wait ends it and leaves standard input unread") {
    // No character comes (the pipe stays open in the child through its own copy): the wait
    // looks at the window until it is closed, at the third look.
    ChildResult closed = run_in_child([] {
        int input[2];
        if (pipe(input) != 0) _exit(3);
        dup2(input[0], STDIN_FILENO);
        steps.clear();
        looks_until_closed = 3;
        SET_OPERATOR_WAIT_HOOK(OPERATOR_WAIT_HOOK{begin, look, end});
        OPERATOR_WAIT();
        if (write(input[1], "x", 1) != 1) _exit(3);
        char left = 0;
        ssize_t n = read(STDIN_FILENO, &left, 1);
        printf("%s | left: %c\n", steps.c_str(), n == 1 ? left : '-');
    });
    CHECK(closed.output == "begin look look look end | left: x\n");
    CHECK(closed.status == 0);
}
