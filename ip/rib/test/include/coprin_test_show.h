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

#ifdef __cplusplus
}
#endif

#endif
