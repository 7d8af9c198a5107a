// Runs a script of cases through the test program's runner and gives back
// what it printed; the log goes nowhere.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "coprin_test_script.h"
#include "zeltf.h"

namespace coprin_test {

inline std::string run_script(const std::string &script, int *status)
{
    char *ob = nullptr;
    size_t on = 0;
    FILE *out = open_memstream(&ob, &on);
    FILE *log = fopen("/dev/null", "w");
    FILE *in = fmemopen(const_cast<char *>(script.data()), script.size(), "r");
    zeltf_set_streams(out, log);
    *status = coprin_test_script_run(in, out, log);
    zeltf_set_streams(nullptr, nullptr);
    fclose(in);
    fclose(log);
    fclose(out);
    std::string s = ob;
    free(ob);
    return s;
}

}  // namespace coprin_test
