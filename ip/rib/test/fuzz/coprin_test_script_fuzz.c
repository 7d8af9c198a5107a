/* Runs each input through a read-only memory stream, so line reader and parser are exercised
   together, and aborts when an accepted command has an over-long argument or a skip without text. */
#define _POSIX_C_SOURCE 200809L
/* The script reader on arbitrary bytes, line by line. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprin_test_script.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static coprin_test_cmd_t cmd;
    static char line[COPRIN_TEST_LINE_MAX + 1];
    char err[256];
    if (size == 0)
        return 0;
    FILE *in = fmemopen((void *)data, size, "r");
    if (!in)
        return 0;
    size_t len;
    int r;
    while ((r = coprin_test_script_read_line(in, line, &len)) != 0) {
        /* Only a zero result ends the loop: a negative one or an over-long line is passed over,
           and reading goes on. */
        if (r < 0 || len > COPRIN_TEST_LINE_MAX)
            continue;
        if (coprin_test_script_parse(line, len, &cmd, err, sizeof(err))) {
            for (size_t i = 0; i < cmd.nargs; i++)
                if (strlen(cmd.args[i]) > COPRIN_TEST_LINE_MAX)
                    abort();
            if (cmd.kind == COPRIN_TEST_CMD_SKIP && !cmd.text)
                abort();
        }
    }
    fclose(in);
    return 0;
}
