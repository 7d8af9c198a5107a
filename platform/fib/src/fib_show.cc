// fib_show4 / fib_show6: the forwarding stand-in's entry for one prefix,
// asked of the running fib_consumer of the family on this node.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "fib_store.h"
#include "plat_root.h"
#include "plat_usage.h"

#ifndef FIB_SHOW_AFI
#error FIB_SHOW_AFI names the family (1 or 2)
#endif

namespace {
// Sends one text request over a Unix stream socket to the consumer of the address family fixed at
// build time and turns its answer into output and an exit status. The command line is checked in
// full before a socket is opened, so a mistyped option or prefix fails the same way whether or not
// the consumer runs. The reply is a status line and then a body: ask() collects the bytes without
// looking at them, and main() alone interprets them. The body goes to stdout, and errors go to
// stderr.
constexpr uint32_t k_afi = FIB_SHOW_AFI;
const char *const k_prog = k_afi == 1 ? "fib_show4" : "fib_show6";
const char *const k_usage = k_afi == 1 ? "usage: fib_show4 PREFIX[/LEN] [-d] [--internal] [-t TABLEID]\n"
                                         "       fib_show4 --opaques [-t TABLEID]\n"
                                         "  the forwarding stand-in's entry for an IPv4 prefix (exact match)\n"
                                         "  -d detail: path ids, tables, next-hop ids and the route's fields\n"
                                         "  --internal the raw flag words forwarding was given\n"
                                         "  --opaques the table's opaque data and route attributes\n"
                                         "  -t the table (default 0xe0000000, the default VRF's)\n"
                                       : "usage: fib_show6 PREFIX[/LEN] [-d] [--internal] [-t TABLEID]\n"
                                         "       fib_show6 --opaques [-t TABLEID]\n"
                                         "  the forwarding stand-in's entry for an IPv6 prefix (exact match)\n"
                                         "  -d detail: path ids, tables, next-hop ids and the route's fields\n"
                                         "  --internal the raw flag words forwarding was given\n"
                                         "  --opaques the table's opaque data and route attributes\n"
                                         "  -t the table (default 0xe0800000, the default VRF's)\n";

// The whole answer of the consumer; false (and why) when there is none.
bool ask(const std::string &req, std::string *ans, std::string *why)
{
    char host[PLAT_PATH_MAX];
    const std::string path = fib_store::socket_path(k_afi, plat_node_id());
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // A path exactly as long as sun_path is refused too, which leaves at least one byte of the
    // zeroed structure after the copy below as its terminator.
    if (plat_path(path.c_str(), host, sizeof host) != 0 || strlen(host) >= sizeof sa.sun_path) {
        *why = "the show socket's path does not fit";
        return false;
    }
    memcpy(sa.sun_path, host, strlen(host));
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    // Five seconds for each blocking call, not for the whole exchange: an answer that keeps
    // trickling in may take longer in total.
    struct timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        *why = std::string("the forwarding stand-in (fib_consumer -f ") + (k_afi == 1 ? "4" : "6") +
               ") is not running: " + host + ": " + strerror(errno);
        // Closed only after the message is built, since close() may overwrite the errno it
        // reports.
        close(fd);
        return false;
    }
    // MSG_NOSIGNAL makes a peer that has already closed an error here, rather than a SIGPIPE that
    // would end the program without a message.
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != (ssize_t)req.size()) {
        *why = std::string("the request was not taken: ") + strerror(errno);
        close(fd);
        return false;
    }
    char b[4096];
    // The answer carries no length: the peer's close marks its end, so reading stops only at end
    // of file or on an error.
    for (;;) {
        ssize_t r = read(fd, b, sizeof b);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            *why = std::string("no answer from the forwarding stand-in: ") + strerror(errno);
            close(fd);
            return false;
        }
        if (r == 0)
            break;
        // Appended, never cleared first: the caller must pass an empty string, or the check for an
        // empty answer below means nothing.
        ans->append(b, (size_t)r);
    }
    close(fd);
    if (ans->empty()) {
        *why = "the forwarding stand-in closed without an answer";
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && plat_is_help_option(argv[1]))
        return plat_usage_help(k_usage);
    const char *prefix = nullptr;
    uint32_t tableid = fib_store::default_table(k_afi);
    std::string opts;
    bool opaques = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Each letter goes in once, in command-line order: "--internal -d -d" gives "id".
        if (strcmp(a, "-d") == 0) {
            if (opts.find('d') == std::string::npos)
                opts += 'd';
        } else if (strcmp(a, "--opaques") == 0) {
            opaques = true;
        } else if (strcmp(a, "--internal") == 0) {
            if (opts.find('i') == std::string::npos)
                opts += 'i';
        } else if (strcmp(a, "-t") == 0) {
            char *end;
            if (i + 1 >= argc || !argv[i + 1][0] || argv[i + 1][0] == '-')
                return plat_usage_error(k_prog, a, k_usage);
            // Base 0 takes hexadecimal, decimal and octal alike, so "010" is table 8. The
            // increment also steps over the value, which would otherwise be read as the prefix.
            unsigned long long t = strtoull(argv[++i], &end, 0);
            // The wide type lets 0x100000000 be caught here instead of being cut to 0; a number
            // too big even for it comes back as the maximum and fails the same test.
            if (*end || t > 0xffffffffull) {
                fprintf(stderr, "%s: bad table id %s\n", k_prog, argv[i]);
                return plat_usage_error(k_prog, nullptr, k_usage);
            }
            tableid = (uint32_t)t;
        } else if (a[0] == '-') {
            return plat_usage_error(k_prog, a, k_usage);
        } else if (prefix) {
            fprintf(stderr, "%s: one prefix only (%s, then %s)\n", k_prog, prefix, a);
            return plat_usage_error(k_prog, nullptr, k_usage);
        } else {
            prefix = a;
        }
    }
    char req[fib_store::k_request_max];
    fib_store::key k;
    // Tested after the loop, so the order of the options does not matter.
    if (opaques) {
        if (prefix || !opts.empty()) {
            fprintf(stderr, "%s: --opaques takes no prefix, -d or --internal\n", k_prog);
            return plat_usage_error(k_prog, nullptr, k_usage);
        }
        snprintf(req, sizeof req, "0x%x opaques\n", tableid);
    } else if (!prefix) {
        fprintf(stderr, "%s: a prefix is needed\n", k_prog);
        return plat_usage_error(k_prog, nullptr, k_usage);
    } else if (!fib_store::parse_prefix(k_afi, prefix, &k)) {
        fprintf(stderr, "%s: bad %s prefix %s\n", k_prog, k_afi == 1 ? "IPv4" : "IPv6", prefix);
        return 2;
    } else
        snprintf(req, sizeof req, "0x%x %s %s\n", tableid, prefix, opts.c_str());
    std::string ans, why;
    if (!ask(req, &ans, &why)) {
        fprintf(stderr, "%s: %s\n", k_prog, why.c_str());
        return 3;
    }
    // Without a newline the whole answer counts as the status line.
    size_t nl = ans.find('\n');
    std::string first = ans.substr(0, nl);
    if (first == "0") {
        fwrite(ans.data() + nl + 1, 1, ans.size() - nl - 1, stdout);
        return 0;
    }
    // Skips the status digit and the separator: "1 text" prints "text". Two characters or fewer
    // hold no message.
    const char *msg = first.size() > 2 ? first.c_str() + 2 : "a bad answer";
    fprintf(stderr, "%s: %s\n", k_prog, msg);
    // An empty status line is safe to index, as it yields the terminator, and ends as 2.
    return first[0] == '1' ? 1 : 2;
}
