/* For bench/octave_batch_stop.m, preloaded into octave-cli (LD_PRELOAD):
 * notes, in the file named by KALVEX_HOST_CLOCK, when the module hands
 * work to the host, so that the host's own time (creating and freeing the
 * outputs) can be told from the module's. Each line is "what seconds" on
 * the wall clock (the clock of Octave's time() and of bash's
 * $EPOCHREALTIME): create_begin/create_end around mxCreateDoubleMatrix,
 * destroy_begin/destroy_end around mxDestroyArray, error at
 * mexErrMsgIdAndTxt. Only a benchmark loads it; nothing shipped does. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef struct mxArray_tag mxArray;

static void note(const char* what)
{
    const char* path = getenv("KALVEX_HOST_CLOCK");
    if (!path)
        return;
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    FILE* f = fopen(path, "a");
    if (!f)
        return;
    fprintf(f, "%s %lld.%09ld\n", what, (long long)t.tv_sec, t.tv_nsec);
    fclose(f);
}

static void* real(const char* name)
{
    void* p = dlsym(RTLD_NEXT, name);
    if (!p) {
        fprintf(stderr, "host_clock: no %s to forward to\n", name);
        abort();
    }
    return p;
}

mxArray* mxCreateDoubleMatrix(int64_t m, int64_t n, int flag)  /* mwSize, mxComplexity */
{
    static mxArray* (*create)(int64_t, int64_t, int);
    if (!create)
        create = (mxArray * (*)(int64_t, int64_t, int)) real("mxCreateDoubleMatrix");
    note("create_begin");
    mxArray* a = create(m, n, flag);
    note("create_end");
    return a;
}

void mxDestroyArray(mxArray* a)
{
    static void (*destroy)(mxArray*);
    if (!destroy)
        destroy = (void (*)(mxArray*))real("mxDestroyArray");
    note("destroy_begin");
    destroy(a);
    note("destroy_end");
}

void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...)
{
    static void (*raise)(const char*, const char*, ...);
    if (!raise)
        raise = (void (*)(const char*, const char*, ...))real("mexErrMsgIdAndTxt");
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    note("error");
    raise(id, "%s", text);
    abort(); /* the host's error does not return */
}
