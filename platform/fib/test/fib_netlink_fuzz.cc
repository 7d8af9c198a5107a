// The kernel's netlink answers as the forwarding consumer reads them when
// it takes the routes and next-hop objects of other programs: one buffer
// of messages, each parsed as a next-hop object, a route referring to one,
// a route of ours with its gateways, and a refusal with the kernel's text.
// The first byte picks the family.
#include <libmnl/libmnl.h>
#include <linux/netlink.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fib_consumer.h"
#include "fib_nhobj.h"

// What the consumer's program defines: its family, its default namespace,
// its stop and its log.
namespace fibc {
uint32_t g_afi = 2;
std::string g_default_ns;
volatile sig_atomic_t g_stop = 0;
void log_line(const char *, ...) {}
void log_refusal(const char *, ...) {}
}  // namespace fibc

using namespace fibc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    g_afi = (data[0] & 1) ? 2 : 1;
    // Aligned as a socket read is, and of the bytes given only.
    std::vector<uint32_t> words((size - 1 + 3) / 4 + 1);
    memcpy(words.data(), data + 1, size - 1);
    int left = static_cast<int>(size - 1);
    for (auto *m = reinterpret_cast<const nlmsghdr *>(words.data()); fib_nhobj::nl_msg_ok(m, left);
         m = mnl_nlmsg_next(m, &left)) {
        fib_nhobj::dumped d;
        (void)fib_nhobj::parse_nexthop(m, &d);
        fib_nhobj::routed r;
        (void)fib_nhobj::parse_route(m, &r);
        prefix p;
        hops_t h;
        uint32_t nhid = 0;
        (void)parse_our_route(m, &p, &h, &nhid);
        if (m->nlmsg_type == NLMSG_ERROR && m->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)))
            (void)kernel_text(m, 22);
    }
    return 0;
}
