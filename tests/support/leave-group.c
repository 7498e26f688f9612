/* Runs a program outside its parent's process group, as an application's
 * helpers and daemons do:
 *   leave-group group PROGRAM [ARG...]    a group of its own (setpgid(0, 0))
 *   leave-group session PROGRAM [ARG...]  a session of its own (setsid())
 *   leave-group daemon PROGRAM [ARG...]   fork, setsid, fork: the program
 *                                          loses its parent (and starts only
 *                                          then) and comes back at once to
 *                                          whoever started it
 */
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: leave-group group|session|daemon PROGRAM [ARG...]\n");
        return 2;
    }
    if (strcmp(argv[1], "group") == 0) {
        if (setpgid(0, 0) != 0)
            return 3;
    } else if (strcmp(argv[1], "session") == 0) {
        if (setsid() < 0)
            return 3;
    } else if (strcmp(argv[1], "daemon") == 0) {
        const pid_t first = fork();
        if (first != 0)
            _exit(first < 0 ? 3 : 0);
        if (setsid() < 0)
            _exit(3);
        const pid_t middle = getpid();
        const pid_t second = fork();
        if (second != 0)
            _exit(second < 0 ? 3 : 0);
        /* The program runs once its parent has gone: until then the parent
         * in between would be found below whoever adopts the daemon. */
        while (getppid() == middle)
            usleep(1000);
    } else {
        return 2;
    }
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    return 127;
}
