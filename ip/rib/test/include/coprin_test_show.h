/*
 * Running platform programs and capturing their output. Programs are
 * started with an argument vector, never through a shell: prefixes, names
 * and interfaces from cases and scripts stay single arguments.
 */
#ifndef COPRIN_TEST_SHOW_H
#define COPRIN_TEST_SHOW_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct helper_show_output {
    char *cmd;      /* the arguments joined by blanks, for messages */
    char *full_out; /* standard output and standard error */
    int num_lines;
    int status;     /* exit status; -1 when it could not run or was killed */
} helper_show_output;

/* Runs argv (argv[0] looked up on PATH) and captures its output into out
 * (freed first). At most max_bytes are kept; the rest is read and dropped.
 * True when it ran and exited 0. */
bool helper_run_capture(const char *const *argv, helper_show_output *out, size_t max_bytes);
void helper_show_output_free(helper_show_output *out);

/* Options of the RIB show captures; afi 1 runs plorin4, 2 plorin6. */
typedef struct helper_show_args {
    unsigned afi;
    const char *vrf;    /* none: "default" */
    const char *client; /* helper_show_rib_stats */
    const char *filter; /* next hop (shared paths) or prefix with length (path lists) */
    bool detail;
    bool summary;
} helper_show_args;

/* The RIB's tables, or with summary their counts. */
bool helper_show_rib_tables_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a);
#define helper_show_rib_tables(outp, ...)                                                                      \
    helper_show_rib_tables_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})

/* The shared-path dump, optionally of one next hop. */
bool helper_show_rib_shared_paths_base(const char *file, const char *func, int line, helper_show_output *out,
                                       helper_show_args a);
#define helper_show_rib_shared_paths(outp, ...)                                                                \
    helper_show_rib_shared_paths_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* The shared-path-list dump, optionally of one prefix (the IPv6 program
 * whenever the filter holds a colon), plain or detailed. */
bool helper_show_rib_shared_pathlists_base(const char *file, const char *func, int line, helper_show_output *out,
                                           helper_show_args a);
#define helper_show_rib_shared_pathlists(outp, ...)                                                            \
    helper_show_rib_shared_pathlists_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})

/* The tracked next hops registered for an address (the filter). */
bool helper_show_rib_nexthop_base(const char *file, const char *func, int line, helper_show_output *out,
                                  helper_show_args a);
#define helper_show_rib_nexthop(outp, ...)                                                                     \
    helper_show_rib_nexthop_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})

/* One client's statistics ("-c" and the client name) into out. */
bool helper_show_rib_stats_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a);
#define helper_show_rib_stats(outp, ...)                                                                       \
    helper_show_rib_stats_base(__FILE__, __func__, __LINE__, (outp),                                          \
                               (helper_show_args){.afi = 1, .client = "coprin_test", __VA_ARGS__})

/* Searches the whole output for a POSIX basic regular expression; logs
 * what it did not find (or found against expectation) with the command
 * and the output. True when no error was logged. */
bool helper_search_show_command_base(const char *file, const char *func, int line, const helper_show_output *out,
                                     const char *str_to_search, bool expect_found);
/* Every text of a null-ended list must be found; stops at the first that
 * is missing. */
bool helper_multi_search_show_command_base(const char *file, const char *func, int line, const helper_show_output *out,
                                           const char *const *strs);
#define helper_are_in_show_command(outp, strs)                                                                 \
    helper_multi_search_show_command_base(__FILE__, __func__, __LINE__, (outp), (strs))
#define helper_is_in_show_command(outp, s) helper_search_show_command_base(__FILE__, __func__, __LINE__, (outp), (s), true)
#define helper_is_not_in_show_command(outp, s)                                                                 \
    helper_search_show_command_base(__FILE__, __func__, __LINE__, (outp), (s), false)

#ifdef __cplusplus
}
#endif

#endif
