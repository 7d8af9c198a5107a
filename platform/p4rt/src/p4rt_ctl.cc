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
#include "plat_usage.h"

namespace {
const char kUsage[] =
    "usage: p4rt_ctl COMMAND [ARG]...\n"
    "  one command to the P4 device library (stand-in) of a running tessald; prints its answer\n"
    "commands:\n"
    "  cfg OP NODE NPU DEV [OP NODE NPU DEV]...     report device changes (OP 1 add)\n"
    "  verify OP NODE NPU DEV [OP NODE NPU DEV]...  the same as a verification\n"
    "  punt NODE NPU INPORT OUTPORT LEN [COUNT]     punt packets of LEN bytes in on INPORT\n"
    "  info DEVID NODE NPU COUNT COUNTERS           the device information the server gives\n"
    "  set SETTING VALUE                            write_result, write_fail, fail_table_alloc,\n"
    "                                               fail_packet_alloc, fail_info_alloc,\n"
    "                                               fail_session_alloc, fail_inject\n"
    "  acl                                          the ACL entries written\n"
    "  injected                                     the packets injected\n"
    "  events                                       the events received\n"
    "  clear                                        forget injected packets and events\n"
    "  role                                         the role the server set\n";
}  // namespace

int main(int argc, char **argv)
{
    if (int rc = plat_usage_check(argc, argv, "p4rt_ctl", kUsage); rc >= 0)
        return rc;
    if (argc < 2)
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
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
