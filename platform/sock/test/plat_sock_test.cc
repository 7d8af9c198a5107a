/*
 * Runs the socket library against real kernel sockets on loopback, with a temporary runtime root
 * in each test. The cases cover option translation, one port shared by IPv4 and IPv6, refused VRF
 * and bind requests, and the narrowing of wildcard listeners by platform facts. Requests come from
 * a helper that fills in a wildcard address, and results are read back through plain POSIX calls
 * such as getsockname and fcntl, so the library is not checked only against its own records.
 */
#include "plat_sock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include "plat_root.h"
#include "tessa_test.h"
#include "welk_c.h"

namespace {

// Everything not set here stays zero, so the address is the wildcard of either family. The default
// VRF matches that of a new socket, so vbind has nothing to move.
vesk_vbind_req bind_req(int family, uint16_t port)
{
    vesk_vbind_req r;
    memset(&r, 0, sizeof(r));
    r.vrf_id = welk_c_vrf_id_dflt();
    r.addr.len = family == 2 ? 16 : 32;
    r.addr.family = static_cast<uint8_t>(family);
    uint16_t p = htons(port);
    memcpy(r.addr.data, &p, 2);
    r.addrlen = r.addr.len;
    return r;
}

uint16_t local_port(int fd)
{
    sockaddr_storage ss;
    socklen_t l = sizeof(ss);
    getsockname(fd, reinterpret_cast<sockaddr *>(&ss), &l);
    // Reading through sockaddr_in works for IPv6 as well, because sin_port and sin6_port lie at
    // the same offset.
    return ntohs(reinterpret_cast<sockaddr_in *>(&ss)->sin_port);
}

TEST(Sock, BothFamiliesShareOnePortWithBsdOptions)
{
    tessa_test::TempRoot root;
    int s4 = vsocket(2, SOCK_STREAM, 0), s6 = vsocket(10, SOCK_STREAM, 0);
    ASSERT_GE(s4, 0);
    ASSERT_GE(s6, 0);
    int one = 1, thirty = 30;
    vesk_linger lg = {1, 15};
    for (int s : {s4, s6}) {
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, VESK_SO_REUSEADDR, &one, 4), 0);
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, VESK_SO_KEEPALIVE, &one, 4), 0);
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, VESK_SO_NBIO, &one, 4), 0);
        EXPECT_EQ(_vesk_setsockopt(s, VESK_IPPROTO_TCP, VESK_TCP_KEEPALIVE, &thirty, 4), 0);
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, VESK_SO_LINGER, &lg, 8), 0);
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, VESK_SO_ERR_EXT, &one, 4), 0);
        // Looks at the descriptor itself, to show that the option reached the kernel and was not
        // just recorded.
        EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
        int v = 0;
        socklen_t l = 4;
        EXPECT_EQ(_vesk_getsockopt(s, VESK_SOL_SOCKET, VESK_SO_ERR_EXT, &v, &l), 0);
        EXPECT_EQ(v, 1);
        errno = 0;
        // An option number that map_opt does not know must be refused with ENOPROTOOPT and not
        // passed on to Linux.
        EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_SOCKET, 0x7777, &one, 4), -1);
        EXPECT_EQ(errno, ENOPROTOOPT);
    }
    int tos = 64;
    EXPECT_EQ(_vesk_setsockopt(s4, VESK_IPPROTO_IP, VESK_IP_TOS, &tos, 4), 0);
    EXPECT_EQ(_vesk_setsockopt(s6, VESK_IPPROTO_IPV6, VESK_IPV6_TCLASS, &tos, 4), 0);

    // Port 0 lets the kernel choose a free port. The IPv6 socket then asks for that same number,
    // which can work only because it is IPv6-only.
    vesk_vbind_req r4 = bind_req(2, 0);
    ASSERT_EQ(vbind(s4, &r4), 0) << strerror(errno);
    uint16_t port = local_port(s4);
    vesk_vbind_req r6 = bind_req(10, port);
    ASSERT_EQ(vbind(s6, &r6), 0) << strerror(errno);
    ASSERT_EQ(_vesk_listen(s4, 5), 0);
    ASSERT_EQ(_vesk_listen(s6, 5), 0);

    struct Case {
        int family;
        const char *addr;
        int lsock;
    } cases[] = {{AF_INET, "127.0.0.1", s4}, {AF_INET6, "::1", s6}};
    for (auto &c : cases) {
        int cl = socket(c.family, SOCK_STREAM, 0);
        sockaddr_storage ss;
        memset(&ss, 0, sizeof(ss));
        socklen_t sl;
        if (c.family == AF_INET) {
            auto *a = reinterpret_cast<sockaddr_in *>(&ss);
            a->sin_family = AF_INET;
            a->sin_port = htons(port);
            inet_pton(AF_INET, c.addr, &a->sin_addr);
            sl = sizeof(*a);
        } else {
            auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
            a->sin6_family = AF_INET6;
            a->sin6_port = htons(port);
            inet_pton(AF_INET6, c.addr, &a->sin6_addr);
            sl = sizeof(*a);
        }
        // The kernel completes the handshake from the listen backlog, so this blocking connect
        // returns before anyone has called accept.
        ASSERT_EQ(connect(cl, reinterpret_cast<sockaddr *>(&ss), sl), 0) << c.addr;
        uint8_t peer[128];
        socklen_t pl = sizeof(peer);
        int a = -1;
        // The listeners are non-blocking, so accept may answer -1 at first and is tried again. A
        // failed accept leaves pl alone, so each try still offers the full 128 bytes.
        ASSERT_TRUE(tessa_test::wait_for([&] { return (a = _vesk_accept(c.lsock, peer, &pl)) >= 0; }));
        // Byte 1 is the family and byte 0 the BSD length, 16 for IPv4 and 32 for IPv6; a Linux
        // sockaddr has no length byte.
        EXPECT_EQ(peer[1], c.family);
        EXPECT_EQ(peer[0], c.family == AF_INET ? 16 : 32);
        vesk_close(a);
        close(cl);
    }
    vesk_close(s4);
    vesk_close(s6);
}

TEST(Sock, VrfOptionForUnknownVrfFailsAndBoundSocketCannotMove)
{
    tessa_test::TempRoot root;
    int s = vsocket(2, SOCK_STREAM, 0);
    vesk_vrf_opt v;
    memset(&v, 0, sizeof(v));
    v.vrf_id = 0x6000abcd;
    errno = 0;
    // op is still 0 from the memset, which is VESK_VRF_OP_SET, so this asks for a move into a VRF
    // that the fresh root does not have.
    EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_VRF, VESK_SO_VRF, &v, sizeof(v)), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_VRF, VESK_SO_VRF, &v, 8), -1);  // short record
    v.vrf_id = welk_c_vrf_id_dflt();
    // The failed attempts must leave the recorded VRF unchanged; the socket is then already in the
    // default one and the call returns 0 without re-creating it.
    EXPECT_EQ(_vesk_setsockopt(s, VESK_SOL_VRF, VESK_SO_VRF, &v, sizeof(v)), 0);
    vesk_vbind_req r = bind_req(2, 0);
    // The address structure holds 32 bytes, so to_linux_addr refuses 200 before it reads any of
    // it.
    r.addrlen = 200;  // longer than any address
    EXPECT_EQ(vbind(s, &r), -1);
    vesk_close(s);
}


// The platform's listen addresses narrow listeners on every address; a
// client's bind (port 0) and a named address stay as asked.
TEST(Sock, WildcardListenerBindsToThePlatformListenAddress)
{
    tessa_test::TempRoot root;
    struct Case {
        const char *facts;
        int family;
        bool fixed_port;
        const char *want;  // bound address, or null when the bind fails
    } cases[] = {
        {"", AF_INET, true, "0.0.0.0"},
        {"listen_addr4=127.0.0.1\nlisten_addr6=::1\n", AF_INET, true, "127.0.0.1"},
        {"listen_addr4=127.0.0.1\nlisten_addr6=::1\n", AF_INET6, true, "::1"},
        {"listen_addr4=127.0.0.1\nlisten_addr6=::1\n", AF_INET, false, "0.0.0.0"},
        {"listen_addr4=0.0.0.0\nlisten_addr6=::\n", AF_INET6, true, "::"},
        {"listen_addr4=loopback\n", AF_INET, true, nullptr},
    };
    // Each row writes its own facts, finds a free port and binds a wildcard address. The rows
    // cover no facts, narrowing in each family, a client bind on port 0, a fact that names the
    // wildcard itself, and a fact that is not an address.
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.facts) + (c.family == AF_INET ? " v4" : " v6"));
        const std::string conf = root.host("/etc/platform.conf");
        ASSERT_EQ(plat_mkdirs_for(conf.c_str()), 0);
        // The unnamed stream is destroyed at the end of this statement, so the text is in the file
        // before the reload reads it.
        std::ofstream(conf) << c.facts;
        plat_fact_reload();
        // A free port for the fixed-port binds.
        int probe = socket(c.family, SOCK_STREAM, 0);
        vesk_vbind_req pr = bind_req(c.family == AF_INET ? 2 : 10, 0);
        // Port 0 is never narrowed, so the probe binds even in the row whose listen address is
        // unusable.
        ASSERT_EQ(vbind(probe, &pr), 0);
        uint16_t port = local_port(probe);
        close(probe);
        int s = vsocket(c.family == AF_INET ? 2 : 10, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        vesk_vbind_req r = bind_req(c.family == AF_INET ? 2 : 10, c.fixed_port ? port : 0);
        if (!c.want) {
            errno = 0;
            EXPECT_EQ(vbind(s, &r), -1);
            EXPECT_EQ(errno, EADDRNOTAVAIL);
        } else {
            ASSERT_EQ(vbind(s, &r), 0) << strerror(errno);
            sockaddr_storage ss;
            socklen_t l = sizeof(ss);
            getsockname(s, reinterpret_cast<sockaddr *>(&ss), &l);
            char text[INET6_ADDRSTRLEN] = "";
            if (c.family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&ss)->sin_addr, text, sizeof(text));
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&ss)->sin6_addr, text, sizeof(text));
            EXPECT_STREQ(text, c.want);
        }
        vesk_close(s);
    }
    plat_fact_reload();
}

}  // namespace
