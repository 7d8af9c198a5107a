// p4rt_ctl: one command to the P4 device library's control socket, e.g.
//   p4rt_ctl cfg 0 0 0 1        (report device 1 on node 0 NPU 0)
//   p4rt_ctl punt 0 0 17 4 64   (punt a 64-byte packet in on port 17)
//   p4rt_ctl acl | injected | info 0 0 0 8 1 | events | role
// It prints the answer without its closing "end" line, each result code
// followed by its text in parentheses.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
const char *const kCommands[] = {"cfg", "verify", "punt", "info", "set", "acl", "injected", "events", "clear", "role"};

// The library's result codes with what each means.
const char *code_text(unsigned long code)
{
    switch (code) {
    case 0x00000000: return "success";
    case 0x2fda1400: return "nothing found";
    case 0x2fda1600: return "missing request";
    case 0x4fda0400: return "verification only";
    case 0x4fda1800: return "punt refused";
    case 0x4fda1a00: return "environment not initialised";
    case 0x4fda2000: return "no such NPU or device";
    case 0xcfda2200: return "packet-in queue full";
    case 0xcfda1000: return "out of memory";
    case 0x4fda2c00: return "entry present";
    default: return "unknown code";
    }
}

// "rc 0x4fda2000 n 0" as "rc 0x4fda2000 (no such NPU or device) n 0": each
// code of an rc line followed by its text.
std::string with_texts(const std::string &ans)
{
    std::string out;
    size_t pos = 0;
    while (pos < ans.size()) {
        size_t nl = ans.find('\n', pos);
        size_t end = nl == std::string::npos ? ans.size() : nl + 1;
        std::string line = ans.substr(pos, end - pos);
        pos = end;
        if (line.rfind("rc ", 0) != 0) {
            out += line;
            continue;
        }
        size_t i = 0;
        while (i < line.size()) {
            size_t j = line.find_first_of(" \n", i);
            if (j == std::string::npos)
                j = line.size();
            std::string tok = line.substr(i, j - i);
            out += tok;
            if (tok.size() == 10 && tok.rfind("0x", 0) == 0)
                out += std::string(" (") + code_text(strtoul(tok.c_str(), nullptr, 16)) + ")";
            if (j < line.size())
                out += line[j];
            i = j + 1;
        }
    }
    return out;
}
}  // namespace

int main(int argc, char **argv)
{
    if (int rc = plat_usage_check(argc, argv, "p4rt_ctl", kUsage); rc >= 0)
        return rc;
    if (argc < 2)
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
    bool known = false;
    for (const char *c : kCommands)
        known = known || strcmp(argv[1], c) == 0;
    if (!known) {
        fprintf(stderr, "p4rt_ctl: unknown command %s\n", argv[1]);
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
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
    if (fd < 0) {
        fprintf(stderr,
                "p4rt_ctl: cannot reach the P4 device library at %s: %s (is tessald running under this "
                "TESSA_ROOT, %s?)\n",
                path, strerror(errno), plat_root());
        return 1;
    }
    if (plat_write_all(fd, line.data(), line.size()) != 0) {
        fprintf(stderr, "p4rt_ctl: sending to %s: %s\n", path, strerror(errno));
        close(fd);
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
    if (ans.rfind("error", 0) == 0) {
        fprintf(stderr, "p4rt_ctl: %s", ans.c_str());
        return 1;
    }
    fputs(with_texts(ans).c_str(), stdout);
    return 0;
}
