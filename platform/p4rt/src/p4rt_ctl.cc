// p4rt_ctl: one command to the P4 device library's control socket, e.g.
//   p4rt_ctl cfg 0 0 0 1        (report device 1 on node 0 NPU 0)
//   p4rt_ctl punt 0 0 17 4 64   (punt a 64-byte packet in on port 17)
//   p4rt_ctl acl | injected | info 0 0 0 8 1 | events | role
// It prints the answer without its closing "end" line, each result code
// followed by its text in parentheses.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// What each command takes: its arguments, all numbers but SETTING; the
// last `optional` may be left out, and with `repeated` the whole list is
// given once or more.
struct Shape {
    const char *name;
    std::vector<const char *> args;
    // punt lists six names with 1 optional, so five or six arguments fit.
    size_t optional = 0;
    bool repeated = false;
};
// The names serve both the check and the error text, and SETTING is the one name that exempts its
// argument from the number test. Ranges and setting names are not checked here.
const Shape kCommands[] = {
    {"cfg", {"OP", "NODE", "NPU", "DEV"}, 0, true},
    {"verify", {"OP", "NODE", "NPU", "DEV"}, 0, true},
    {"punt", {"NODE", "NPU", "INPORT", "OUTPORT", "LEN", "COUNT"}, 1},
    {"info", {"DEVID", "NODE", "NPU", "COUNT", "COUNTERS"}},
    {"set", {"SETTING", "VALUE"}},
    {"acl", {}},
    {"injected", {}},
    {"events", {}},
    {"clear", {}},
    {"role", {}},
};

// Accepts what strtoull reads in base 0 to the end of the text: decimal, hex such as 0x1f, or
// octal with a leading 0. errno is cleared first because strtoull sets it only on failure, such as
// a value above 64 bits. end == t catches an empty text. strtoull would take "-1" and wrap it to a
// huge value, so a leading minus is refused.
bool is_number(const char *t)
{
    char *end = nullptr;
    errno = 0;
    strtoull(t, &end, 0);
    return errno == 0 && end != t && *end == '\0' && t[0] != '-';
}

// "" when the arguments after the command fit its shape, else what does not.
std::string misfit(const Shape &c, int n, char **args)
{
    const size_t want = c.args.size(), given = static_cast<size_t>(n);
    // A repeated list needs whole groups: cfg takes 4 or 8 arguments but not 6, and none is
    // refused separately because 0 % 4 is 0 too. Otherwise the count lies between want - optional
    // and want.
    bool count_ok = c.repeated ? given > 0 && given % want == 0 : given <= want && given + c.optional >= want;
    if (!count_ok) {
        std::string shape;
        // Optional names stand in brackets, so punt reads "NODE NPU INPORT OUTPORT LEN [COUNT]".
        for (size_t i = 0; i < want; i++)
            shape += std::string(i ? " " : "") + (i + c.optional >= want ? "[" : "") + c.args[i] +
                     (i + c.optional >= want ? "]" : "");
        if (want == 0)
            return std::string(c.name) + " takes no arguments: " + std::to_string(given) + " given";
        return std::string(c.name) + " takes " + shape + (c.repeated ? ", once or more" : "") + ": " +
               std::to_string(given) + " argument(s) given";
    }
    for (size_t i = 0; i < given; i++) {
        // The index wraps for repeated groups: the fifth argument of cfg is checked and reported
        // as OP again. With no names the count check has already refused any argument, so there is
        // no division by zero.
        const char *name = c.args[i % want];
        if (strcmp(name, "SETTING") != 0 && !is_number(args[i]))
            return std::string(c.name) + ": " + name + " \"" + args[i] + "\" is not a number";
    }
    return "";
}

// The library's result codes with what each means.
const char *code_text(unsigned long code)
{
    // These repeat the P4RT_RC_ values of p4rt_lib.h as literals; a code added there prints as
    // unknown until it is added here too.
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
        // The line keeps its newline; a last line without one runs to the end of the answer.
        size_t end = nl == std::string::npos ? ans.size() : nl + 1;
        std::string line = ans.substr(pos, end - pos);
        pos = end;
        // Other lines pass unchanged, so a hex number in a record is not mistaken for a result
        // code.
        if (line.rfind("rc ", 0) != 0) {
            out += line;
            continue;
        }
        size_t i = 0;
        while (i < line.size()) {
            // Each token is copied together with the separator that ended it, which keeps the
            // spacing and the line end as they came.
            size_t j = line.find_first_of(" \n", i);
            if (j == std::string::npos)
                j = line.size();
            std::string tok = line.substr(i, j - i);
            out += tok;
            // A code is "0x" and eight digits, ten characters; shorter hex numbers get no text.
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

// Checks the whole command before it connects, so a malformed one never reaches the library. Then
// it sends one line, gathers the answer up to "end" and prints it.
int main(int argc, char **argv)
{
    // A result of 0 or more is the exit status; a negative one means carry on.
    if (int rc = plat_usage_check(argc, argv, "p4rt_ctl", kUsage); rc >= 0)
        return rc;
    if (argc < 2)
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
    const Shape *cmd = nullptr;
    for (const Shape &c : kCommands)
        if (strcmp(argv[1], c.name) == 0)
            cmd = &c;
    if (!cmd) {
        fprintf(stderr, "p4rt_ctl: unknown command %s\n", argv[1]);
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
    }
    if (std::string bad = misfit(*cmd, argc - 2, argv + 2); !bad.empty()) {
        fprintf(stderr, "p4rt_ctl: %s\n", bad.c_str());
        return plat_usage_error("p4rt_ctl", nullptr, kUsage);
    }
    std::string line;
    // Arguments go out as typed, with single spaces between them: "cfg 0 0 0 1" and a newline. A
    // number in hex stays in hex.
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
        // The socket is a byte stream, so the closing line may be split between reads, "en" and
        // then "d\n". The test therefore looks at all text gathered so far, not at the last piece.
        if (ans.size() >= 4 && ans.compare(ans.size() - 4, 4, "end\n") == 0)
            break;
    }
    close(fd);
    // An answer of only "end" becomes empty and prints nothing.
    if (ans.size() >= 4 && ans.compare(ans.size() - 4, 4, "end\n") == 0)
        ans.erase(ans.size() - 4);
    // The library's refusal names what it refused: "error <what>".
    if (ans.rfind("error ", 0) == 0) {
        // Skips the six characters of "error "; no newline is added because the answer's own is
        // kept.
        fprintf(stderr, "p4rt_ctl: %s", ans.c_str() + 6);
        return 1;
    }
    // The exit status tells only whether the exchange worked: an answer such as "rc 0x4fda2000 n
    // 0" still exits with 0, so a script must read the printed code.
    fputs(with_texts(ans).c_str(), stdout);
    return 0;
}
