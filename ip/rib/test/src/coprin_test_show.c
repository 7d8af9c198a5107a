/* Platform programs run with an argument vector and their output kept. */
#define _GNU_SOURCE
#include "coprin_test_show.h"

#include <errno.h>
#include <regex.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zeltf.h"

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

/* Show output is kept up to this size; the listings the cases search
 * are far smaller. */
#define SHOW_MAX_BYTES (16u << 20)

static bool show_rib(helper_show_output *out, const helper_show_args *a, const char *const *listing)
{
    const char *argv[32];
    size_t n = 0;
    argv[n++] = a->afi == 2 ? "plorin6" : "plorin4";
    argv[n++] = "-X";
    argv[n++] = a->afi == 2 ? "0x2" : "0x1";
    argv[n++] = "-Y";
    argv[n++] = "0x1";
    argv[n++] = "-Z";
    argv[n++] = a->vrf ? a->vrf : "default";
    argv[n++] = "-V";
    argv[n++] = "________";
    for (size_t i = 0; listing[i] && n < 31; i++)
        argv[n++] = listing[i];
    argv[n] = NULL;
    return helper_run_capture(argv, out, SHOW_MAX_BYTES);
}

bool helper_show_rib_stats_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a)
{
    const char *listing[] = {"-c", a.client ? a.client : "coprin_test", NULL};
    if (!show_rib(out, &a, listing))
        zeltf_log_error_(file, func, line, "Failed: show_rib(out). Command '%s' exited %d", out->cmd ? out->cmd : "",
                         out->status);
    return !zeltf_error_logged();
}

static bool show_ran(const char *file, const char *func, int line, bool ran, const helper_show_output *out)
{
    if (!ran)
        zeltf_log_error_(file, func, line, "Failed: show_rib(out). Command '%s' exited %d", out->cmd ? out->cmd : "",
                         out->status);
    return ran;
}

bool helper_show_rib_tables_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a)
{
    const char *listing[] = {"-t", a.summary ? "-m" : NULL, NULL};
    return show_ran(file, func, line, show_rib(out, &a, listing), out);
}

bool helper_show_rib_shared_paths_base(const char *file, const char *func, int line, helper_show_output *out,
                                       helper_show_args a)
{
    const char *listing[] = {"-s", a.filter ? "-n" : NULL, a.filter, NULL};
    return show_ran(file, func, line, show_rib(out, &a, listing), out);
}

bool helper_show_rib_shared_pathlists_base(const char *file, const char *func, int line, helper_show_output *out,
                                           helper_show_args a)
{
    if (a.filter && strchr(a.filter, ':'))
        a.afi = 2;
    const char *listing[5] = {"-S"};
    size_t n = 1;
    if (a.filter) {
        listing[n++] = "-p";
        listing[n++] = a.filter;
    }
    if (a.detail)
        listing[n++] = "-d";
    listing[n] = NULL;
    return show_ran(file, func, line, show_rib(out, &a, listing), out);
}

/* A listing's options, appended in a fixed order; a null option is left
 * out, so a text from a case is always one argument. */
typedef struct listing {
    const char *argv[16];
    size_t n;
} listing;

static void opt(listing *l, const char *flag, const char *value, bool on)
{
    if (!on || l->n + 3 > sizeof(l->argv) / sizeof(l->argv[0]))
        return;
    l->argv[l->n++] = flag;
    if (value)
        l->argv[l->n++] = value;
    l->argv[l->n] = NULL;
}

static bool run_listing(const char *file, const char *func, int line, helper_show_output *out,
                        const helper_show_args *a, listing *l)
{
    l->argv[l->n] = NULL;
    return show_ran(file, func, line, show_rib(out, a, l->argv), out);
}

bool helper_show_rib_route_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a)
{
    listing l = {{"-r"}, 1};
    opt(&l, "-p", a.prefix, a.prefix != NULL);
    opt(&l, "-P", a.proto, a.proto != NULL);
    opt(&l, "-i", a.intf, a.intf != NULL);
    opt(&l, "-d", NULL, a.detail);
    opt(&l, "-I", NULL, a.internal);
    opt(&l, "-w", NULL, a.wide);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_backup_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a)
{
    listing l = {{"-b"}, 1};
    opt(&l, "-p", a.prefix ? a.prefix : a.afi == 2 ? "1::1/128" : "1.1.1.1/32", true);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_quarantine_base(const char *file, const char *func, int line, helper_show_output *out,
                                     helper_show_args a)
{
    listing l = {{"-q"}, 1};
    opt(&l, "-w", NULL, a.wide);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_nexthop_base(const char *file, const char *func, int line, helper_show_output *out,
                                  helper_show_args a)
{
    listing l = {{NULL}, 0};
    opt(&l, "-9", a.address ? a.address : a.filter ? a.filter : a.afi == 2 ? "1::1" : "1.1.1.1", true);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_rpf_base(const char *file, const char *func, int line, helper_show_output *out,
                              helper_show_args a)
{
    listing l = {{"-R"}, 1};
    opt(&l, "-u", NULL, a.summary);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_vpn_base(const char *file, const char *func, int line, helper_show_output *out,
                              helper_show_args a)
{
    listing l = {{"-A"}, 1};
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_opaque_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a)
{
    listing l = {{NULL}, 0};
    opt(&l, "-o", a.opaque_type ? a.opaque_type : "", true);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_opaque_history_base(const char *file, const char *func, int line, helper_show_output *out,
                                         helper_show_args a)
{
    listing l = {{"-H"}, 1};
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_rib_client_opaque_history_base(const char *file, const char *func, int line,
                                                helper_show_output *out, helper_show_args a)
{
    char id[16];
    snprintf(id, sizeof(id), "%u", a.client_id & 0xffffu);
    listing l = {{"-H"}, 1};
    opt(&l, "-O", id, true);
    return run_listing(file, func, line, out, &a, &l);
}

bool helper_show_fib_route_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a)
{
    const char *argv[8];
    size_t n = 0;
    argv[n++] = a.afi == 2 ? "fib_show6" : "fib_show4";
    argv[n++] = a.prefix ? a.prefix : a.afi == 2 ? "1::1/128" : "1.1.1.1/32";
    if (a.detail)
        argv[n++] = "-d";
    if (a.internal)
        argv[n++] = "--internal";
    argv[n] = NULL;
    bool ran = helper_run_capture(argv, out, SHOW_MAX_BYTES);
    if (!ran)
        zeltf_log_error_(file, func, line, "Failed: helper_show_fib_route(out). Command '%s' exited %d",
                         out->cmd ? out->cmd : "", out->status);
    return ran;
}

bool helper_multi_search_show_command_base(const char *file, const char *func, int line, const helper_show_output *out,
                                           const char *const *strs)
{
    for (size_t i = 0; strs && strs[i]; i++)
        if (!helper_search_show_command_base(file, func, line, out, strs[i], true))
            return false;
    return true;
}

bool helper_search_show_command_base(const char *file, const char *func, int line, const helper_show_output *out,
                                     const char *str_to_search, bool expect_found)
{
    const char *what = expect_found ? "Could not" : "Did not expect to";
    bool ok = false;
    if (!out->full_out || !out->full_out[0]) {
        zeltf_log_error_(file, func, line, "Failed: args.output->full_out. Output was empty");
    } else {
        regex_t regex_search;
        if (regcomp(&regex_search, str_to_search, 0) != 0) {
            zeltf_log_error_(file, func, line, "Failed: !regcomp(&regex_search, args.str_to_search, 0). Could not build regex");
        } else {
            bool found = regexec(&regex_search, out->full_out, 0, NULL, 0) == 0;
            regfree(&regex_search);
            ok = found == expect_found;
            if (!ok && expect_found)
                zeltf_log_error_(file, func, line, "Failed: !regexec(&regex_search, args.output->full_out, 0, NULL, 0). Could not find entry");
            else if (!ok)
                zeltf_log_error_(file, func, line, "Failed: regexec(&regex_search, args.output->full_out, 0, NULL, 0). Did not expect to find entry");
        }
    }
    if (!ok)
        zeltf_log_error_(file, func, line, "Failed: 0. \n%s find:\n\"%s\"\n\nFrom Cmd:\n%s\n\nIn <OUTPUT>:\n%s\n</OUTPUT>\n",
                         what, str_to_search, out->cmd ? out->cmd : "",
                         out->full_out && out->full_out[0] ? out->full_out : "==EMPTY==");
    return ok;
}
