/*
 * POSIX versions of the host services: TIMER reads gettimeofday, SLEEPMS goes on sleeping the
 * remaining time after a signal, and a MUTEX is a process-private semaphore of count 1 whose waits
 * are retried on EINTR.
 */
#include "ground/host.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>
#include <time.h>

struct MUTEX {
    sem_t sem;
};

double TIMER() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec / 1e6;
}

void SLEEPMS(uint32_t ms) {
    if (ms == 0) return;
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uintptr_t THREADID() {
    return static_cast<uintptr_t>(pthread_self());
}

MUTEX* CREATEMUTEX() {
    MUTEX* m = new MUTEX;
    sem_init(&m->sem, 0, 1);
    return m;
}

void LOCKMUTEX(MUTEX* m) {
    while (sem_wait(&m->sem) != 0 && errno == EINTR) {
    }
}

void UNLOCKMUTEX(MUTEX* m) {
    sem_post(&m->sem);
}
