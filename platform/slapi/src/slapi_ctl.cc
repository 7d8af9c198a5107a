// slapi_ctl: drives the service-layer library of a running process through
// its control socket. Usage: slapi_ctl <command> [args...], e.g.
//   slapi_ctl intf Gi0/0/0/1 down     slapi_ctl ready down
//   slapi_ctl delay 500               slapi_ctl drop 1
//   slapi_ctl fail 1 16396            slapi_ctl show
//   slapi_ctl nobatch 1 (the next answer comes without its batch)
// Prints the library's answer; exits 0 when it is "ok" or a show line.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat_root.h"
#include "plat_unix.h"
#include "plat_usage.h"

namespace {
const char kUsage[] =
    "usage: slapi_ctl COMMAND [ARG]...\n"
    "  drives the service-layer library (stand-in) of a running process; prints its answer\n"
    "commands:\n"
    "  ready up|down          the library's readiness\n"
    "  intf NAME up|down|N    an interface's state (N: the library's state value itself)\n"
    "  delay MS               delay each answer\n"
    "  drop N                 drop the next N answers\n"
    "  fail N CODE            fail the next N calls with CODE\n"
    "  fault CALL CODE        the library call CALL (a limit, a statistics read, the label-block or\n"
    "                         VRF constructor, the read of a notification's kind) answers CODE;\n"
    "                         0 undoes it. CALL:NAME, for sl_api_vrf_reg_msg_get_op_result and\n"
    "                         sl_api_intf_reg_get_op_result: the VRF or interface NAME carries\n"
    "                         the result CODE in reads\n"
    "  nobatch N              the next N answers come without their batch\n"
    "  nostats N              the next N route or interface statistics answers carry no statistics\n"
    "  stats N K              the next N route or interface statistics answers carry K (0 to 2)\n"
    "                         statistics objects\n"
    "  show                   what the library holds\n"
    "  gribi keptresult CODE  the next flush answer's last kept object reports CODE\n"
    "  gribi mixed N          the next operations answer's Nth route reports FIB programming failed\n"
    "  mpls [show]            the MPLS registration, label blocks and incoming labels held\n"
    "  mpls blkextra N        the next label-block add or delete answer holds N blocks more\n"
    "  mpls path LABEL action|family N\n"
    "                         every path of the held label entry LABEL reads N\n"
    "  mpls key LABEL default|opres N\n"
    "                         the held label entry LABEL reads a default E-LSP path too, or\n"
    "                         its reads report the operation result N\n"
    "  bfd 4|6 state NBR up|down|unconfig|STATE DIAG\n"
    "                         moves the family's sessions to neighbour NBR to a state\n"
    "  bfd 4|6 events NBR KIND...\n"
    "                         one event batch: the session to NBR once per event KIND\n"
    "  bfd 4|6 opres NBR CODE reads of the family's sessions to neighbour NBR report CODE\n"
    "  bfd show               the BFD registrations, subscribers and sessions held\n"
    "  l2 bd add|del NAME     a bridge domain of the platform comes or goes\n"
    "  l2 purge SECONDS       how long a departed client's L2 state is kept (0 at start)\n"
    "  l2 notify ITEM...      one notification batch to the subscriber: eoc:KIND (end of\n"
    "                         content), bd:NAME (bridge domain added), mac:BD:AFI (a MAC\n"
    "                         route whose key address is of family AFI)\n"
    "  l2 show                the L2 registrations, bridge domains and routes held\n";
}  // namespace

int main(int argc, char **argv)
{
    if (int rc = plat_usage_check(argc, argv, "slapi_ctl", kUsage); rc >= 0)
        return rc;
    if (argc < 2)
        return plat_usage_error("slapi_ctl", nullptr, kUsage);
    std::string line;
    for (int i = 1; i < argc; i++) {
        if (strchr(argv[i], '\n')) {
            fprintf(stderr, "slapi_ctl: argument with a line break\n");
            return 2;
        }
        line += (i > 1 ? " " : "") + std::string(argv[i]);
    }
    line += "\n";
    char path[PLAT_PATH_MAX];
    if (plat_path("/dev/slapi/ctl", path, sizeof(path)) != 0) {
        fprintf(stderr, "slapi_ctl: bad runtime root\n");
        return 1;
    }
    int fd = plat_unix_connect(path, 0);
    if (fd < 0) {
        fprintf(stderr, "slapi_ctl: cannot connect to %s: %s\n", path, strerror(errno));
        return 1;
    }
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        fprintf(stderr, "slapi_ctl: cannot send the command to %s: %s\n", path, strerror(errno));
        close(fd);
        return 1;
    }
    std::string ans;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 && ans.size() < 4096)
        ans.append(buf, static_cast<size_t>(n));
    const int read_errno = n < 0 ? errno : 0;
    close(fd);
    fputs(ans.c_str(), stdout);
    if (read_errno) {
        fprintf(stderr, "slapi_ctl: reading the answer from %s: %s\n", path, strerror(read_errno));
        return 1;
    }
    if (ans.empty()) {
        fprintf(stderr, "slapi_ctl: %s closed the connection without an answer (has the process serving it ended?)\n",
                path);
        return 1;
    }
    return ans.rfind("error", 0) == 0 ? 1 : 0;
}
