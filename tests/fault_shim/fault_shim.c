// Faults for the tests of child processes, loaded into a program with LD_PRELOAD:
//   TAVRIN_FAIL_THREADS=1       every pthread_create fails with EAGAIN
//   TAVRIN_FAIL_REPORT_PIPE=1   every pipe2 asked for O_NONBLOCK fails with EMFILE (the pipe a
//                               child reports its id on; GLib's own pipes are made otherwise)
//   TAVRIN_FAIL_DUP3=1          the first dup3 asked for O_CLOEXEC fails with EBUSY (the one
//                               that puts a new child watcher's socket in place)
//   TAVRIN_KILL_LOG=FILE        every kill(2) with a signal other than 0 is appended to FILE as
//                               "SENDER TARGET SIGNAL", also from forked processes
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int (*real_kill)(pid_t, int);
static int (*real_pipe2)(int[2], int);
static int (*real_dup3)(int, int, int);
static int (*real_pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
static int fail_threads;
static int fail_report_pipe;
static int dup3_failures_left;
static const char* kill_log;

__attribute__((constructor)) static void load(void) {
    real_kill = (int (*)(pid_t, int))dlsym(RTLD_NEXT, "kill");
    real_pipe2 = (int (*)(int[2], int))dlsym(RTLD_NEXT, "pipe2");
    real_dup3 = (int (*)(int, int, int))dlsym(RTLD_NEXT, "dup3");
    real_pthread_create = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))
        dlsym(RTLD_NEXT, "pthread_create");
    const char* value = getenv("TAVRIN_FAIL_THREADS");
    fail_threads = value != NULL && strcmp(value, "1") == 0;
    value = getenv("TAVRIN_FAIL_REPORT_PIPE");
    fail_report_pipe = value != NULL && strcmp(value, "1") == 0;
    value = getenv("TAVRIN_FAIL_DUP3");
    dup3_failures_left = value != NULL && strcmp(value, "1") == 0;
    kill_log = getenv("TAVRIN_KILL_LOG");
}

// Writes `number` in decimal at `out`; answers the characters written.
static size_t put_number(char* out, long number) {
    char digits[24];
    size_t count = 0;
    unsigned long magnitude = number < 0 ? (unsigned long)(-number) : (unsigned long)number;
    do {
        digits[count++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    size_t at = 0;
    if (number < 0) out[at++] = '-';
    while (count > 0) out[at++] = digits[--count];
    return at;
}

// Only async-signal-safe calls: the watcher runs this in a forked process.
int kill(pid_t target, int signal) {
    if (kill_log != NULL && signal != 0) {
        char line[80];
        size_t at = put_number(line, (long)getpid());
        line[at++] = ' ';
        at += put_number(line + at, (long)target);
        line[at++] = ' ';
        at += put_number(line + at, (long)signal);
        line[at++] = '\n';
        int fd = open(kill_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = write(fd, line, at);
            (void)written;
            close(fd);
        }
    }
    return real_kill(target, signal);
}

int pipe2(int ends[2], int flags) {
    if (fail_report_pipe && (flags & O_NONBLOCK) != 0) {
        errno = EMFILE;
        return -1;
    }
    return real_pipe2(ends, flags);
}

int dup3(int old_fd, int new_fd, int flags) {
    if ((flags & O_CLOEXEC) != 0 && __atomic_exchange_n(&dup3_failures_left, 0, __ATOMIC_SEQ_CST)) {
        errno = EBUSY;
        return -1;
    }
    return real_dup3(old_fd, new_fd, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (fail_threads) return EAGAIN;
    return real_pthread_create(thread, attributes, start, argument);
}
