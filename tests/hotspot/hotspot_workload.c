/* A program whose hotspot profile is known, for the hotspot tests and
 * benchmarks:
 *
 *   hotspot_workload busy SECONDS [HEAVY]
 *                                   spends about 80 % (or HEAVY %, 1 to 99)
 *                                   of its CPU time in hot_heavy_work
 *                                   (called by heavy_caller) and the rest in
 *                                   hot_light_work (called by light_caller),
 *                                   both from main, then exits;
 *   hotspot_workload sleep SECONDS  sleeps nearly all the time inside
 *                                   sleepy_wait (called by wait_caller);
 *   hotspot_workload work ROUNDS    runs ROUNDS rounds of the busy loop (a
 *                                   fixed amount of work, without reading the
 *                                   clock in between) and prints its elapsed
 *                                   and CPU seconds on standard error:
 *                                   "elapsed 1.234 cpu 1.230".
 *
 * The two busy functions run the same loop, four times as many rounds in
 * the heavy one, so their shares of the time follow from the round counts
 * and not from the code. The length of each heavy/light pair varies from
 * pair to pair (a fixed pseudo-random sequence, always 4:1 within a pair):
 * a sampler ticking every N ms of CPU time against a program that switches
 * functions on a fixed period would otherwise see the same phases of each
 * period over and over, and the shares it measures would depend on that
 * phase rather than on the time spent. Every function keeps its frame (frame pointers on,
 * nothing inlined, each one calls out at least once) so that sampled call
 * chains show the callers. The sleep is a system call issued right inside
 * sleepy_wait, so that this function is the innermost frame of its blocked
 * time. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* One light call is on average about 4 ms of CPU time and a heavy one
 * 16 ms: long stretches, so that few samples fall near the switches between
 * them. */
#define ROUNDS_PER_UNIT 10000000UL

/* The rounds of the next heavy/light pair's unit: between half and one and
 * a half ROUNDS_PER_UNIT, from a fixed linear congruential sequence so that
 * every run does the same work. */
static unsigned long next_unit(void) {
    static unsigned long state = 12345;
    state = state * 6364136223846793005UL + 1442695040888963407UL;
    return ROUNDS_PER_UNIT / 2 + (state >> 33) % ROUNDS_PER_UNIT;
}

static volatile unsigned long sink;

__attribute__((noinline)) void hot_noop(void) { __asm__ volatile("" ::: "memory"); }

__attribute__((noinline)) void hot_heavy_work(unsigned long rounds) {
    hot_noop();
    for (unsigned long i = 0; i < rounds; ++i) sink = sink + i * 7;
}

__attribute__((noinline)) void hot_light_work(unsigned long rounds) {
    hot_noop();
    for (unsigned long i = 0; i < rounds; ++i) sink = sink + i * 7;
}

/* Rounds of the heavy function per round of the light one. */
static double heavy_factor = 4.0;

__attribute__((noinline)) void heavy_caller(unsigned long unit) {
    hot_heavy_work((unsigned long)(heavy_factor * (double)unit));
    hot_noop();
}

__attribute__((noinline)) void light_caller(unsigned long unit) {
    hot_light_work(unit);
    hot_noop();
}

__attribute__((noinline)) void sleepy_wait(double seconds) {
    struct timespec pause = {0, 50 * 1000 * 1000};
    struct timespec start, now;
    hot_noop();
    clock_gettime(CLOCK_MONOTONIC, &start);
    do {
#if defined(__x86_64__)
        long ret;
        __asm__ volatile("syscall" : "=a"(ret) : "0"((long)SYS_nanosleep), "D"(&pause), "S"(0L) : "rcx", "r11", "memory");
        (void)ret;
#elif defined(__aarch64__)
        register long x8 __asm__("x8") = SYS_nanosleep;
        register long x0 __asm__("x0") = (long)&pause;
        register long x1 __asm__("x1") = 0;
        __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
#else
        nanosleep(&pause, NULL);
#endif
        clock_gettime(CLOCK_MONOTONIC, &now);
    } while ((double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9 < seconds);
}

__attribute__((noinline)) void wait_caller(double seconds) {
    sleepy_wait(seconds);
    hot_noop();
}

static double elapsed(const struct timespec* start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
    const int busy_share = argc == 4 && strcmp(argv[1], "busy") == 0;
    if ((argc != 3 && !busy_share) ||
        (strcmp(argv[1], "busy") != 0 && strcmp(argv[1], "sleep") != 0 && strcmp(argv[1], "work") != 0)) {
        fprintf(stderr, "usage: %s busy SECONDS [HEAVY_PERCENT], %s sleep SECONDS, or %s work ROUNDS\n", argv[0],
                argv[0], argv[0]);
        return 2;
    }
    if (busy_share) {
        const double heavy = atof(argv[3]);
        if (heavy < 1 || heavy > 99) {
            fprintf(stderr, "HEAVY_PERCENT must be between 1 and 99\n");
            return 2;
        }
        heavy_factor = heavy / (100.0 - heavy);
    }
    const double seconds = atof(argv[2]);
    if (strcmp(argv[1], "sleep") == 0) {
        wait_caller(seconds);
        return 0;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (strcmp(argv[1], "work") == 0) {
        const long rounds = atol(argv[2]);
        for (long r = 0; r < rounds; ++r) {
            const unsigned long unit = next_unit();
            heavy_caller(unit);
            light_caller(unit);
        }
        struct rusage usage;
        getrusage(RUSAGE_SELF, &usage);
        const double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        fprintf(stderr, "elapsed %.6f cpu %.6f\n", elapsed(&start), cpu);
        return 0;
    }
    do {
        const unsigned long unit = next_unit();
        heavy_caller(unit);
        light_caller(unit);
    } while (elapsed(&start) < seconds);
    return 0;
}
