/*
 * The command scripts of coprin_test: lines of at most 4 KiB, "#" starts a
 * comment, one command a line:
 *   list [FOLDER]              folders, or a folder's cases
 *   run all | FOLDER [CASE...] run cases, each reported on its own line
 *   skip FOLDER/CASE TEXT      report the case as skipped with TEXT
 *   set WAIT_SECS N            a framework setting
 *   quit                       stop reading
 */
#ifndef COPRIN_TEST_SCRIPT_H
#define COPRIN_TEST_SCRIPT_H

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COPRIN_TEST_LINE_MAX 4096
#define COPRIN_TEST_ARGS_MAX 256

typedef enum coprin_test_cmd_kind {
    COPRIN_TEST_CMD_EMPTY,
    COPRIN_TEST_CMD_LIST,
    COPRIN_TEST_CMD_RUN,
    COPRIN_TEST_CMD_SKIP,
    COPRIN_TEST_CMD_SET,
    COPRIN_TEST_CMD_QUIT,
} coprin_test_cmd_kind;

typedef struct coprin_test_cmd {
    coprin_test_cmd_kind kind;
    size_t nargs;
    char *args[COPRIN_TEST_ARGS_MAX]; /* into buf */
    char *text;                       /* skip's TEXT, into buf */
    long value;                       /* set's N */
    char buf[COPRIN_TEST_LINE_MAX + 1];
} coprin_test_cmd_t;

/* Parses one line (without its newline). False with a message in err for
 * a line that is too long, holds a NUL byte, names an unknown command or
 * has the wrong arguments; names are not looked up here. */
bool coprin_test_script_parse(const char *line, size_t len, coprin_test_cmd_t *cmd, char *err, size_t errsz);

/* Reads one line into buf (COPRIN_TEST_LINE_MAX + 1 bytes). 1 a line, 0 end
 * of input, -1 a line over the limit (consumed up to its newline). */
int coprin_test_script_read_line(FILE *in, char *buf, size_t *len);

/* Runs a script against the registered folders: result lines to out,
 * error lines to err. Exit status: 2 on a script error (reading stops
 * there), else 1 when a case failed, else 0. */
int coprin_test_script_run(FILE *in, FILE *out, FILE *err);

#ifdef __cplusplus
}
#endif

#endif
