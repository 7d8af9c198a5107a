// p4rt_ctl: one command to the P4 device library's control socket, e.g.
//   p4rt_ctl cfg 0 0 0 1        (report device 1 on node 0 NPU 0)
//   p4rt_ctl punt 0 0 17 4 64   (punt a 64-byte packet in on port 17)
//   p4rt_ctl acl | injected | info 0 0 0 8 1 | events | role
// It prints the answer without its closing "end" line.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: p4rt_ctl COMMAND [ARG]...\n");
        return 2;
    }
    std::string line;
    for (int i = 1; i < argc; i++)
        line += std::string(i > 1 ? " " : "") + argv[i];
    line += "\n";
    char path[PLAT_PATH_MAX];
    if (plat_path("/dev/p4rt_lib", path, sizeof path) != 0) {
        perror("p4rt_ctl");
        return 1;
    }
    int fd = plat_unix_connect(path, 0);
    if (fd < 0 || plat_write_all(fd, line.data(), line.size()) != 0) {
        perror("p4rt_ctl");
        return 1;
    }
    std::string ans;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        ans.append(buf, static_cast<size_t>(n));
        if (ans.size() >= 4 && ans.compare(ans.size() - 4, 4, "end\n") == 0)
            break;
    }
    close(fd);
    if (ans.size() >= 4 && ans.compare(ans.size() - 4, 4, "end\n") == 0)
        ans.erase(ans.size() - 4);
    fputs(ans.c_str(), stdout);
    return ans.rfind("error", 0) == 0 ? 1 : 0;
}
