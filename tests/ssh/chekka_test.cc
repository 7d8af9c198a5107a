// The SSH configuration checker against the data store's command-line tool.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo_testsupport.h"
#include "plat_root.h"
#include "ssh_scenario.h"
#include "tessa_test.h"

using namespace ssh_scenario;

namespace {

const std::string kSrv = "/cfg/gl/crypto/ssh/server/cmn/";
const std::string kClnt = "/cfg/gl/crypto/ssh/client/";
// The refusal text holds a run of exactly 31 spaces, and run() looks for it as a substring, so the
// count must match.
const std::string kFipsText = "key exchange" + std::string(31, ' ') + "algorithms diffie-hellman-group1-sha1 not supported in fips mode";

struct Step {
    std::vector<std::string> args;  // dravo tool arguments
    bool accept;
    std::string msg;                // part of the refusal text
};

class Chekka : public ::testing::Test {
protected:
    // The broker must answer before the checker starts, and the checker must have its ready file,
    // named by its pid, before a test sets anything; a set that came sooner could get through with
    // nobody there to refuse it.
    void SetUp() override
    {
        ASSERT_TRUE(broker_.ready());
        proc_ = tessa_test::Proc({tessa_test::bin_path("chekka")}, {}, root_.host("/chekka.out"));
        ASSERT_TRUE(tessa_test::wait_for([&] {
            return tessa_test::file_exists(root_.host("/var/run/sysmgr/ready/" + std::to_string(proc_.pid())));
        })) << tessa_test::read_file(root_.host("/chekka.out"));
    }

    // Runs the steps in order against one store, so each depends on the state the earlier ones
    // left; moving a step can change a later answer. A mismatch is reported and the remaining
    // steps still run.
    void run(const std::vector<Step> &steps)
    {
        for (auto &s : steps) {
            std::string out;
            int rc = dravo_cli(s.args, &out);
            std::string what;
            for (auto &a : s.args)
                what += a.substr(0, 60) + " ";
            EXPECT_EQ(rc == 0, s.accept) << what << "-> " << out;
            if (!s.accept) {
                EXPECT_NE(out.find(s.msg), std::string::npos) << what << "-> " << out;
            }
        }
        // Catches a checker that gave the expected answers but died on one of the items.
        EXPECT_TRUE(proc_.running());
    }

    static Step flag(const std::string &path, bool accept, const std::string &msg = "")
    {
        return {{"set", "-t", "flag", path}, accept, msg};
    }
    static Step raw(const std::string &path, const std::string &hex, bool accept, const std::string &msg = "")
    {
        return {{"set", "-t", "raw", path, hex}, accept, msg};
    }
    static Step str(const std::string &path, const std::string &v, bool accept, const std::string &msg = "")
    {
        return {{"set", "-t", "string", path, v}, accept, msg};
    }
    static Step del(const std::string &path) { return {{"delete", path}, true, ""}; }

    // Declaration order matters: members are destroyed in reverse, so the checker goes first, then
    // the broker, and last the root that both run under.
    tessa_test::TempRoot root_;
    dravo_test::Broker broker_;
    tessa_test::Proc proc_;
};

TEST_F(Chekka, AuthenticationMethodsAndMacsKeepOneEnabled)
{
    const std::string am = kSrv + "disable/auth-methods/", hm = kSrv + "disable/hmac/";
    // Two of the three may be off at once, whichever they are. With password and
    // keyboard-interactive disabled, public-key is refused; deleting password makes room for it,
    // and password is then the one refused.
    run({
        flag(am + "password", true),
        flag(am + "keyboard-interactive", true),
        // The checker's answer 22 reads with its text.
        flag(am + "public-key", false, "0x00000016 Invalid argument: All three auth methods cannot be disabled"),
        del(am + "password"),
        flag(am + "public-key", true),
        flag(am + "password", false, "All three auth methods cannot be disabled"),
        flag(hm + "hmac_sha512", true),
        flag(hm + "hmac_sha1", true),
        flag(hm + "hmac_sha256", false, "All three hmacs cannot be disabled"),
        // The refused bit was cleared again: the client's mask is its own.
        flag(kClnt + "disable/hmac/hmac_sha256", true),
        flag(kClnt + "disable/hmac/hmac_sha1", true),
        flag(kClnt + "disable/hmac/hmac_sha512", false, "All three hmacs cannot be disabled"),
        del(hm + "hmac_sha1"),
        flag(hm + "hmac_sha256", true),
        // Items the checker does not guard pass.
        {{"set", "-t", "uint32", kSrv + "timeout", "60"}, true, ""},
    });
}

TEST_F(Chekka, AlgorithmListsAndFipsMode)
{
    const std::string kex = kSrv + "algorithms/key-exchange", ciph = kSrv + "algorithms/cipher";
    // A repeated name is refused even when another stands between the two, while a null slot
    // between names is accepted. Integers in place of names fail at unpacking, with no name to
    // report.
    run({
        raw(kex, tuple_hex_strings({"curve25519-sha256", "diffie-hellman-group1-sha1"}, 9), true),
        raw(kex, tuple_hex_strings({"curve25519-sha256@libssh.org", nullptr, "ecdh-sha2-nistp521"}, 9), true),
        raw(kex, tuple_hex_strings({"curve25519-sha256", "ecdh-sha2-nistp256", "curve25519-sha256"}, 9), false,
            "Kex-algorithms:=curve25519-sha256, selected multiple times"),
        raw(kex, tuple_hex_strings({"ecdh-sha2-nistp256", "foo"}, 9), false, "unknown ssh kexalgorithms foo"),
        raw(kex, tuple_hex_ints9({1}), false, "tuple unpack failed for ssh kexalgorithms"),
        raw(kClnt + "algorithms/key-exchange", tuple_hex_strings({"bar"}, 9), false, "unknown ssh kexalgorithms bar"),
        raw(ciph, tuple_hex_strings({"aes128-ctr", "chacha20-poly1305@openssh.com", "3des-cbc"}, 10), true),
        raw(ciph, tuple_hex_strings({"rc4"}, 10), false, "unknown ssh cipher algorithms rc4"),
        raw(ciph, tuple_hex_strings({"aes128-ctr", "aes128-ctr"}, 10), false,
            "Cipher-algorithms:=aes128-ctr, selected multiple times"),
        raw(kClnt + "algorithms/cipher", tuple_hex_strings({"aes256-cbc"}, 10), true),
    });
    plat_mkdirs(root_.host("/etc").c_str(), 0755);
    // The stream is a temporary that closes at the end of the statement, so the setting is written
    // out before the next step. The checker is not restarted and has to notice the mode while
    // running.
    std::ofstream(root_.host("/etc/platform.conf")) << "fips_mode=1\n";
    // The first list is the one accepted at the start of this test; only the mode has changed.
    run({
        raw(kex, tuple_hex_strings({"curve25519-sha256", "diffie-hellman-group1-sha1"}, 9), false, kFipsText),
        raw(kex, tuple_hex_strings({"ecdh-sha2-nistp384"}, 9), true),
        raw(kex, tuple_hex_strings({"ecdh-sha2-nistp384", "ecdh-sha2-nistp384"}, 9), false, "selected multiple times"),
    });
}

TEST_F(Chekka, HostKeysVrfNameAndUserKeys)
{
    std::string out;
    ASSERT_EQ(tessa_test::run_capture({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-N", "", "-f",
                                       root_.host("/k")},
                                      &out),
              0);
    std::string pub = tessa_test::read_file(root_.host("/k.pub"));
    // Drops the trailing newline; for text of newlines alone, npos + 1 is 0 and everything is
    // erased.
    pub.erase(pub.find_last_not_of("\n") + 1);
    // alice and carol get entries under different numbers, 0 and 1, and both must be found; bob
    // gets none, which is why his key is refused below.
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/aaa/username/0/alice/secret", "x"}, &out), 0) << out;
    ASSERT_EQ(dravo_cli({"set", "-t", "string", "/cfg/gl/aaa/username/1/carol/secret", "x"}, &out), 0) << out;
    plat_mkdirs(root_.host("/var/crypto/authkeys").c_str(), 0700);
    // This file is what gets carol's key refused, although she is in the database like alice.
    std::ofstream(root_.host("/var/crypto/authkeys/carol")) << "17 0 ssh-rsa AAAA\n";

    const std::string hk = kSrv + "algorithms/host-key";
    // The refused keys fail for different reasons: keystr2 lacks the ssh-rsa prefix, keystr3 has
    // it but its body does not decode, and bob and carol bring alice's accepted key and fail on
    // the user.
    run({
        raw(hk, tuple_hex_ints9({5, 1, 6}), true),  // no DSA or ECDSA key pair: accepted, noted
        str(kClnt + "vrf", "mgmt", true),
        str(kClnt + "vrf", "bad/vrf", false, "Invalid characters in vrf_name"),
        str(kSrv + "username/alice/keystr", pub, true),
        str(kSrv + "username/alice/keystr2", "ssh-dss AAAAB3Nza", false,
            "Key is not in ssh public key format. Key should begin with ssh-rsa"),
        str(kSrv + "username/alice/keystr3", "ssh-rsa !!notbase64", false, "SSH pubkey conversion to DER failed:"),
        str(kSrv + "username/bob/keystr", pub, false, "Username not present in database"),
        str(kSrv + "username/carol/keystr4", pub, false, "Key is added as part of exec mode"),
    });
    // Missing key pairs do not get the host-key list refused, so the test looks for them in the
    // syslog.
    std::string log = tessa_test::read_file(root_.host("/var/log/syslog"));
    EXPECT_NE(log.find("Host keypair for DSA not available. But, given by the user in \"ssh server algorithms "
                       "host-key\" command."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Host keypair for ECDSA nistp256 not available."), std::string::npos);
    EXPECT_NE(log.find("%SSHD-SECURITY-6-INFO_SSHCONF : Username found in database"), std::string::npos) << log;
}

}  // namespace
