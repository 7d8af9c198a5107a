// The exec prompt's command line: the bytes a user types, split into lines
// as the prompt reads them and each run as a command. What it answers goes
// nowhere; a line that ends the session starts the next input afresh.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "vty_exec.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    vty_exec::g_facts = {"7.11.1", "r1", "0/RP0/CPU0"};
    vty_exec::g_line = "/dev/pts/1";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vty_exec::Input in;
    in.prompt = "r1> ";
    (void)vty_exec::feed(reinterpret_cast<const char *>(data), size, &in);
    return 0;
}
