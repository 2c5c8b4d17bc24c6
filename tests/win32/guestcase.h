/* Test guests that show one of several cases per run read the case's name from case.txt. */
#ifndef GUESTCASE_H
#define GUESTCASE_H

struct guest_case {
    const char* name;
    void (*run)(void);
};

/* Runs the case named in case.txt; a case that returns is recorded as a failure. */
void run_named_case(const struct guest_case* cases, int count);

#endif
