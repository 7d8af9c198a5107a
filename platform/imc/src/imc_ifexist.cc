#include "imc_ifexist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "plat_root.h"

namespace {

std::string slashed(std::string s)
{
    for (char &c : s)
        if (c == '_')
            c = '/';
    return s;
}

}  // namespace

extern "C" int if_logical_channel_exist_in_im(const char *name)
{
    if (!name || !*name)
        return 0;
    char path[4096];
    if (plat_path("/etc/imc/interfaces", path, sizeof path) != 0)
        return 0;
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    const std::string want = slashed(name);
    char line[512];
    int hit = 0;
    while (!hit && fgets(line, sizeof line, f)) {
        // "<handle> <name> [<type>]": the name is the second word.
        char *p = line + strcspn(line, " \t");
        p += strspn(p, " \t");
        std::string n(p, strcspn(p, " \t\r\n"));
        hit = !n.empty() && slashed(n) == want;
    }
    fclose(f);
    return hit;
}
