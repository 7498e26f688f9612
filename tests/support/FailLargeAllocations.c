/*
 * Loaded into a program with LD_PRELOAD: every allocation larger than
 * $FAIL_ALLOCATIONS_OVER bytes fails (NULL, ENOMEM), as it would on a
 * device whose memory has run out; smaller ones are served as usual.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* memory, size_t size);

static size_t limit(void)
{
    static size_t bytes;
    static int read;
    if (!read) {
        const char* value = getenv("FAIL_ALLOCATIONS_OVER");
        bytes = value ? (size_t)strtoull(value, NULL, 10) : 0;
        read = 1;
    }
    return bytes;
}

static int refused(size_t size)
{
    const size_t over = limit();
    if (over == 0 || size <= over)
        return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size)
{
    return refused(size) ? NULL : __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    if (size != 0 && count > (size_t)-1 / size)
        return __libc_calloc(count, size);
    return refused(count * size) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size)
{
    return refused(size) ? NULL : __libc_realloc(memory, size);
}
