/*
 * coprin_test: runs the RIB library's test folders against the live RIB
 * servers from a command script (-f SCRIPT, else standard input).
 */
#include <stdio.h>
#include <string.h>

#include "coprin_test_addr_agent.h"
#include "coprin_test_config.h"
#include "coprin_test_script.h"
#include "coprin_test_suites.h"
#include "zeltf.h"

static int usage(void)
{
    fprintf(stderr, "usage: coprin_test [-f SCRIPT]\n");
    return 2;
}

int main(int argc, char **argv)
{
    const char *script = NULL;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-f") == 0 && i + 1 < argc && !script)
            script = argv[++i];
        else
            return usage();
    }
    FILE *in = stdin;
    if (script) {
        in = fopen(script, "r");
        if (!in) {
            fprintf(stderr, "error: cannot open script %s\n", script);
            return 2;
        }
    }
    coprin_test_config_install();
    coprin_test_register_suites(zeltf_root());
    int rc = coprin_test_script_run(in, stdout, stderr);
    if (in != stdin)
        fclose(in);
    coprin_test_addr_agent_close();
    return rc;
}
