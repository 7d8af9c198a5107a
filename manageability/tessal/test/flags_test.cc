#include <gtest/gtest.h>

#include "kit/flags.h"

using namespace tessal;

TEST(Flags, ParseTable)
{
    struct Case {
        std::vector<std::string> args;
        ParseResult res;
        std::function<bool(const Flags &)> check;
    } cases[] = {
        {{}, ParseResult::Ok, [](const Flags &f) { return f.port == 57400 && f.sl && f.p4rt && f.max_tcp_con == 384; }},
        {{"-port=1234", "--max-tcp-con", "5"}, ParseResult::Ok,
         [](const Flags &f) { return f.port == 1234 && f.max_tcp_con == 5; }},
        // The work limits: defaults, then set.
        {{}, ParseResult::Ok,
         [](const Flags &f) {
             return f.max_get_paths == 1000 && f.max_set_updates == 10000 && f.max_set_deletes == 10000 &&
                    f.max_reply_bytes == 16 << 20 && f.max_unauth_per_source == 8 && f.tls_handshake_timeout == 5;
         }},
        {{"-max-get-paths=3", "-max-set-updates=4", "-max-set-deletes=5", "-max-reply-bytes=6",
          "-max-unauth-per-source=7", "-tls-handshake-timeout=8"},
         ParseResult::Ok,
         [](const Flags &f) {
             return f.max_get_paths == 3 && f.max_set_updates == 4 && f.max_set_deletes == 5 &&
                    f.max_reply_bytes == 6 && f.max_unauth_per_source == 7 && f.tls_handshake_timeout == 8;
         }},
        {{"-sl=false", "-shell-start", "-p4rt=0"}, ParseResult::Ok,
         [](const Flags &f) { return !f.sl && f.shell_start && !f.p4rt; }},
        {{"-socket_ns_path="}, ParseResult::Ok, [](const Flags &f) { return f.socket_ns_path.empty(); }},
        {{"-port", "0x10"}, ParseResult::Ok, [](const Flags &f) { return f.port == 16; }},
        {{"-port=1", "stop", "-port=2"}, ParseResult::Ok, [](const Flags &f) { return f.port == 1; }},
        {{"--", "-port=2"}, ParseResult::Ok, [](const Flags &f) { return f.port == 57400; }},
        {{"-nosuch"}, ParseResult::Error, nullptr},
        {{"-port=abc"}, ParseResult::Error, nullptr},
        {{"-port"}, ParseResult::Error, nullptr},
        {{"-sl=maybe"}, ParseResult::Error, nullptr},
        {{"---port=1"}, ParseResult::Error, nullptr},
        {{"-h"}, ParseResult::Help, nullptr},
        {{"--help"}, ParseResult::Help, nullptr},
    };
    for (auto &k : cases) {
        Flags f;
        std::string err;
        std::string joined;
        for (auto &a : k.args)
            joined += a + " ";
        EXPECT_EQ(parse_flags(k.args, &f, &err), k.res) << joined;
        if (k.check) {
            EXPECT_TRUE(k.check(f)) << joined;
        }
        if (k.res == ParseResult::Error) {
            EXPECT_FALSE(err.empty()) << joined;
        }
    }
    std::string u = usage_text();
    EXPECT_NE(u.find("max-tcp-con"), std::string::npos);
    EXPECT_NE(u.find("Maximum TCP connections accepted on gRPC server port (default 384)"), std::string::npos);
}
