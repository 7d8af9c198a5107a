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
    const char *prefix; /* with length: one route, or the backups of a prefix */
    const char *proto;  /* routes of one protocol ("bgp", "local", ...) */
    const char *intf;   /* routes through one interface */
    const char *address;     /* tracked next hops of an address */
    const char *opaque_type; /* opaques of a type text */
    unsigned client_id;      /* one client's opaque history */
    bool detail;
    bool internal;
    bool wide;
    bool summary;
} helper_show_args;

/* Routes: all, or one prefix (.prefix), of one protocol (.proto) or
 * through one interface (.intf); .detail, .internal and .wide options. */
bool helper_show_rib_route_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a);
#define helper_show_rib_route(outp, ...)                                                                       \
    helper_show_rib_route_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* The routes of every protocol for one prefix (.prefix), backups marked. */
bool helper_show_rib_backup_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a);
#define helper_show_rib_backup(outp, ...)                                                                      \
    helper_show_rib_backup_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* Quarantined routes (.wide option). */
bool helper_show_rib_quarantine_base(const char *file, const char *func, int line, helper_show_output *out,
                                     helper_show_args a);
#define helper_show_rib_quarantine(outp, ...)                                                                  \
    helper_show_rib_quarantine_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* Tracked next hops of .address, else of .filter ("-9" and the address). */
bool helper_show_rib_nexthop_base(const char *file, const char *func, int line, helper_show_output *out,
                                  helper_show_args a);
#define helper_show_rib_nexthop(outp, ...)                                                                     \
    helper_show_rib_nexthop_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* Routes with label-RPF lists, or with .summary the lists. */
bool helper_show_rib_rpf_base(const char *file, const char *func, int line, helper_show_output *out,
                              helper_show_args a);
#define helper_show_rib_rpf(outp, ...)                                                                         \
    helper_show_rib_rpf_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* The attribute table (segment-list ids). */
bool helper_show_rib_vpn_base(const char *file, const char *func, int line, helper_show_output *out,
                              helper_show_args a);
#define helper_show_rib_vpn(outp, ...)                                                                         \
    helper_show_rib_vpn_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
/* Opaques of .opaque_type; the opaque history; one client's (.client_id). */
bool helper_show_rib_opaque_base(const char *file, const char *func, int line, helper_show_output *out,
                                 helper_show_args a);
#define helper_show_rib_opaque(outp, ...)                                                                      \
    helper_show_rib_opaque_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
bool helper_show_rib_opaque_history_base(const char *file, const char *func, int line, helper_show_output *out,
                                         helper_show_args a);
#define helper_show_rib_opaque_history(outp, ...)                                                              \
    helper_show_rib_opaque_history_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})
bool helper_show_rib_client_opaque_history_base(const char *file, const char *func, int line,
                                                helper_show_output *out, helper_show_args a);
#define helper_show_rib_client_opaque_history(outp, ...)                                                       \
    helper_show_rib_client_opaque_history_base(__FILE__, __func__, __LINE__, (outp),                          \
                                               (helper_show_args){.afi = 1, __VA_ARGS__})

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

/* One client's statistics ("-c" and the client name) into out. */
bool helper_show_rib_stats_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a);
#define helper_show_rib_stats(outp, ...)                                                                       \
    helper_show_rib_stats_base(__FILE__, __func__, __LINE__, (outp),                                          \
                               (helper_show_args){.afi = 1, .client = "coprin_test", __VA_ARGS__})

/* The forwarding table's show of one prefix (.prefix, with length; none:
 * the family's default), with .detail (" -d") and .internal
 * (" --internal"). */
bool helper_show_fib_route_base(const char *file, const char *func, int line, helper_show_output *out,
                                helper_show_args a);
#define helper_show_fib_route(outp, ...)                                                                       \
    helper_show_fib_route_base(__FILE__, __func__, __LINE__, (outp), (helper_show_args){.afi = 1, __VA_ARGS__})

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
