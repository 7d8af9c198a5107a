/* The command script reader and its executor over the framework. */
#include "coprin_test_script.h"

#include <stdlib.h>
#include <string.h>

#include "zeltf.h"

static bool fail(char *err, size_t errsz, const char *msg)
{
    if (err && errsz)
        snprintf(err, errsz, "%s", msg);
    return false;
}

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool coprin_test_script_parse(const char *line, size_t len, coprin_test_cmd_t *cmd, char *err, size_t errsz)
{
    memset(cmd, 0, sizeof(*cmd));
    if (len > COPRIN_TEST_LINE_MAX)
        return fail(err, errsz, "line longer than 4096 bytes");
    if (memchr(line, '\0', len))
        return fail(err, errsz, "line holds a NUL byte");
    memcpy(cmd->buf, line, len);
    cmd->buf[len] = '\0';

    char *words[COPRIN_TEST_ARGS_MAX + 1];
    char *rest_after[COPRIN_TEST_ARGS_MAX + 1];
    size_t n = 0;
    char *p = cmd->buf;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (*p == '\0' || *p == '#')
            break;
        if (n == COPRIN_TEST_ARGS_MAX + 1)
            return fail(err, errsz, "too many words");
        words[n] = p;
        while (*p && !is_blank(*p))
            p++;
        rest_after[n] = p;
        n++;
        if (n == 2 && strcmp(words[0], "skip") == 0) {
            /* The rest of the line is the reason, taken as written. */
            while (is_blank(*p))
                p++;
            char *end = p + strlen(p);
            while (end > p && is_blank(end[-1]))
                end--;
            *end = '\0';
            cmd->text = p;
            *rest_after[1] = '\0';
            break;
        }
        if (*p)
            *p++ = '\0';
    }
    if (n == 0) {
        cmd->kind = COPRIN_TEST_CMD_EMPTY;
        return true;
    }
    for (size_t i = 1; i < n; i++)
        cmd->args[i - 1] = words[i];
    cmd->nargs = n - 1;
    const char *w = words[0];
    if (strcmp(w, "list") == 0) {
        if (cmd->nargs > 1)
            return fail(err, errsz, "list takes at most one folder");
        cmd->kind = COPRIN_TEST_CMD_LIST;
    } else if (strcmp(w, "run") == 0) {
        if (cmd->nargs == 0)
            return fail(err, errsz, "run needs \"all\" or a folder");
        if (strcmp(cmd->args[0], "all") == 0 && cmd->nargs > 1)
            return fail(err, errsz, "run all takes no cases");
        cmd->kind = COPRIN_TEST_CMD_RUN;
    } else if (strcmp(w, "skip") == 0) {
        if (cmd->nargs != 1)
            return fail(err, errsz, "skip needs FOLDER/CASE and a reason");
        char *slash = strchr(cmd->args[0], '/');
        if (!slash || slash == cmd->args[0] || !slash[1] || strchr(slash + 1, '/'))
            return fail(err, errsz, "skip needs FOLDER/CASE");
        if (!cmd->text || !cmd->text[0])
            return fail(err, errsz, "skip needs a reason");
        cmd->kind = COPRIN_TEST_CMD_SKIP;
    } else if (strcmp(w, "set") == 0) {
        if (cmd->nargs != 2)
            return fail(err, errsz, "set needs a name and a number");
        const char *v = cmd->args[1];
        if (!*v || strlen(v) > 9 || strspn(v, "0123456789") != strlen(v))
            return fail(err, errsz, "set needs a number of at most 9 digits");
        cmd->value = strtol(v, NULL, 10);
        cmd->kind = COPRIN_TEST_CMD_SET;
    } else if (strcmp(w, "quit") == 0) {
        if (cmd->nargs)
            return fail(err, errsz, "quit takes no arguments");
        cmd->kind = COPRIN_TEST_CMD_QUIT;
    } else {
        return fail(err, errsz, "unknown command");
    }
    return true;
}

int coprin_test_script_read_line(FILE *in, char *buf, size_t *len)
{
    size_t n = 0;
    int c;
    bool over = false;
    while ((c = getc(in)) != EOF && c != '\n') {
        if (n < COPRIN_TEST_LINE_MAX)
            buf[n++] = (char)c;
        else
            over = true;
    }
    buf[n] = '\0';
    *len = n;
    if (over)
        return -1;
    if (c == EOF && n == 0)
        return 0;
    return 1;
}

static void list(FILE *out, const coprin_test_cmd_t *cmd)
{
    if (cmd->nargs == 0) {
        const zeltf_folder_t *f;
        for (size_t i = 0; (f = zeltf_folder_at(i)) != NULL; i++)
            fprintf(out, "%s\n", zeltf_folder_name(f));
        return;
    }
    const zeltf_folder_t *f = zeltf_folder_find(cmd->args[0]);
    for (size_t i = 0; i < zeltf_folder_case_count(f); i++)
        fprintf(out, "%s/%s\n", zeltf_folder_name(f), zeltf_folder_case_name(f, i));
}

/* Looks every name up before anything runs. */
static bool check_names(const coprin_test_cmd_t *cmd, char *err, size_t errsz)
{
    if (cmd->kind == COPRIN_TEST_CMD_LIST && cmd->nargs == 1 && !zeltf_folder_find(cmd->args[0]))
        return snprintf(err, errsz, "unknown folder %s", cmd->args[0]), false;
    if (cmd->kind == COPRIN_TEST_CMD_RUN && strcmp(cmd->args[0], "all") != 0) {
        const zeltf_folder_t *f = zeltf_folder_find(cmd->args[0]);
        if (!f)
            return snprintf(err, errsz, "unknown folder %s", cmd->args[0]), false;
        for (size_t i = 1; i < cmd->nargs; i++)
            if (zeltf_folder_case_find(f, cmd->args[i]) < 0)
                return snprintf(err, errsz, "unknown case %s/%s", cmd->args[0], cmd->args[i]), false;
    }
    if (cmd->kind == COPRIN_TEST_CMD_SET && !zeltf_setting_known(cmd->args[0]))
        return snprintf(err, errsz, "unknown setting %s", cmd->args[0]), false;
    if (cmd->kind == COPRIN_TEST_CMD_SET && !zeltf_setting_set(cmd->args[0], cmd->value))
        return snprintf(err, errsz, "%s out of range: %ld", cmd->args[0], cmd->value), false;
    return true;
}

int coprin_test_script_run(FILE *in, FILE *out, FILE *err)
{
    static char line[COPRIN_TEST_LINE_MAX + 1];
    coprin_test_cmd_t *cmd = malloc(sizeof(*cmd));
    if (!cmd) {
        fprintf(err, "error: out of memory\n");
        return 2;
    }
    zeltf_totals_t t = {0};
    int status = 0;
    unsigned lineno = 0;
    size_t len;
    int r;
    char msg[512];
    while ((r = coprin_test_script_read_line(in, line, &len)) != 0) {
        lineno++;
        if (r < 0) {
            fprintf(err, "error: line %u: line longer than %d bytes\n", lineno, COPRIN_TEST_LINE_MAX);
            status = 2;
            break;
        }
        if (!coprin_test_script_parse(line, len, cmd, msg, sizeof(msg)) || !check_names(cmd, msg, sizeof(msg))) {
            fprintf(err, "error: line %u: %s\n", lineno, msg);
            status = 2;
            break;
        }
        if (cmd->kind == COPRIN_TEST_CMD_QUIT)
            break;
        switch (cmd->kind) {
        case COPRIN_TEST_CMD_LIST:
            list(out, cmd);
            break;
        case COPRIN_TEST_CMD_SKIP: {
            char *slash = strchr(cmd->args[0], '/');
            *slash = '\0';
            if (!zeltf_skip_case(cmd->args[0], slash + 1, cmd->text)) {
                fprintf(err, "error: line %u: unknown case %s/%s\n", lineno, cmd->args[0], slash + 1);
                status = 2;
            }
            break;
        }
        case COPRIN_TEST_CMD_RUN:
            if (strcmp(cmd->args[0], "all") == 0) {
                const zeltf_folder_t *f;
                for (size_t i = 0; (f = zeltf_folder_at(i)) != NULL; i++)
                    zeltf_run_folder(f, NULL, 0, &t);
            } else {
                zeltf_run_folder(zeltf_folder_find(cmd->args[0]), cmd->nargs > 1 ? (const char *const *)cmd->args + 1 : NULL,
                                 cmd->nargs - 1, &t);
            }
            break;
        default:
            break;
        }
        fflush(out);
        if (status)
            break;
    }
    fprintf(out, "%u passed, %u failed\n", t.passed, t.failed);
    fflush(out);
    free(cmd);
    if (status)
        return status;
    return t.failed ? 1 : 0;
}
