/*
 * Loaded into the launcher with LD_PRELOAD by the process fault tests: the
 * system has no inotify instance left to give (another program holds them
 * all), as inotify_init() and inotify_init1() then answer.
 */
#include <errno.h>

int inotify_init(void)
{
    errno = EMFILE;
    return -1;
}

int inotify_init1(int flags)
{
    (void)flags;
    errno = EMFILE;
    return -1;
}
