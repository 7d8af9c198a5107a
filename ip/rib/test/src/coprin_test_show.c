/* Platform programs run with an argument vector and their output kept. */
#define _GNU_SOURCE
#include "coprin_test_show.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

void helper_show_output_free(helper_show_output *out)
{
    if (!out)
        return;
    free(out->cmd);
    free(out->full_out);
    memset(out, 0, sizeof(*out));
}

static char *join(const char *const *argv)
{
    size_t n = 1;
    for (size_t i = 0; argv[i]; i++)
        n += strlen(argv[i]) + 1;
    char *s = malloc(n);
    if (!s)
        return NULL;
    s[0] = '\0';
    for (size_t i = 0; argv[i]; i++) {
        if (i)
            strcat(s, " ");
        strcat(s, argv[i]);
    }
    return s;
}

bool helper_run_capture(const char *const *argv, helper_show_output *out, size_t max_bytes)
{
    helper_show_output_free(out);
    out->status = -1;
    if (!argv || !argv[0])
        return false;
    out->cmd = join(argv);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, NULL, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    size_t len = 0, cap = 4096;
    char *buf = malloc(cap + 1);
    char chunk[4096];
    ssize_t r;
    while ((r = read(fds[0], chunk, sizeof(chunk))) != 0) {
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        size_t take = (size_t)r;
        if (len + take > max_bytes)
            take = max_bytes > len ? max_bytes - len : 0;
        if (buf && len + take > cap) {
            while (len + take > cap)
                cap *= 2;
            char *nb = realloc(buf, cap + 1);
            if (!nb) {
                free(buf);
                buf = NULL;
            } else {
                buf = nb;
            }
        }
        if (buf && take) {
            memcpy(buf + len, chunk, take);
            len += take;
        }
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    out->status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (buf) {
        buf[len] = '\0';
        for (size_t i = 0; i < len; i++)
            out->num_lines += buf[i] == '\n';
        if (len && buf[len - 1] != '\n')
            out->num_lines++;
    }
    out->full_out = buf;
    return out->status == 0;
}
