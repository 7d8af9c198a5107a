// The certificate store over the secure-object store stand-in, the
// certificate service's key material and checks, and the File service's
// helpers (digests, staging, profile umask, action replies, native texts).
#include <crypt.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "brindle/brindle.h"
#include "brindle/brindle_cert_store.h"
#include "brindle_store.h"
#include "gnoi/cert_csr.h"
#include "gnoi/file_svc.h"
#include "gnoi/file_templates.h"
#include "gnoi/hash.h"
#include "gnoi/staging.h"
#include "plat_root.h"
#include "tessa_test.h"

namespace {

std::string bcrypt(const std::string &pw)
{
    char salt[64];
    EXPECT_NE(nullptr, crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
    struct crypt_data cd {};
    return crypt_r(pw.c_str(), salt, &cd);
}

void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    plat_mkdirs_for(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
    fchmod(fd, mode);
    close(fd);
}

struct StoreRoot {
    tessa_test::TempRoot root;
    StoreRoot(const std::string &pw = "store-pw")
    {
        nlohmann::json creds = {{"creds", {{{"username", "tessald"}, {"password", bcrypt("store-pw")}, {"app_id", 1}}}}};
        writeFile(root.path() + "/pkg/bin/brin_app_config.json", creds.dump());
        writeFile(root.path() + "/misc/config/grpc/brindle_cert.cred", "tessald\n" + pw + "\n", 0600);
        brindle_init();
    }
    void transient(int n) { writeFile(root.path() + "/var/brindle/transient", std::to_string(n)); }
};

}  // namespace

TEST(CertStore, RecordTextAndNames)
{
    std::string j = brindle::CertificateInfo2JSON("<c>&\"\n", "k\\", -5);
    EXPECT_EQ("{\"Certificate\":\"\\u003cc\\u003e\\u0026\\\"\\n\",\"PrivKey\":\"k\\\\\",\"ModificationTime\":-5}", j);
    struct Dec {
        const char *text;
        bool ok;
        const char *cert, *key;
        int64_t t;
    } decs[] = {
        {"{\"Certificate\":\"\\u003cc\\u003e\",\"PrivKey\":\"k\",\"ModificationTime\":7}", true, "<c>", "k", 7},
        {"{\"Certificate\":\"c\",\"Other\":[1]}", true, "c", "", 0},
        {"{}", true, "", "", 0},
        {"not json", false, "", "", 0},
        {"[1]", false, "", "", 0},
        {"{\"Certificate\":5}", false, "", "", 0},
        {"{\"ModificationTime\":\"x\"}", false, "", "", 0},
    };
    for (const Dec &d : decs) {
        std::string c = "?", k = "?";
        int64_t t = -1;
        std::string err = brindle::JSON2CertificateInfo(d.text, &c, &k, &t);
        EXPECT_EQ(d.ok, err.empty()) << d.text;
        if (d.ok) {
            EXPECT_EQ(d.cert, c);
            EXPECT_EQ(d.key, k);
            EXPECT_EQ(d.t, t);
        }
    }
    struct Name {
        const char *name;
        bool cert;
    } names[] = {{"a.b.crt", true}, {"a.crt", true}, {"a.crt.bak", false}, {"crt", false},
                 {"x/y.crt/z", false}, {"a.CRT", false}, {"x.y/z.crt", true}};
    for (const Name &n : names)
        EXPECT_EQ(n.cert, brindle::isCertificateFilename(n.name)) << n.name;
}

TEST(CertStore, OperationsOnTheSecureStore)
{
    StoreRoot r;
    brindle::BrindleCertStore s(nullptr);
    s.Interval = std::chrono::milliseconds(1);
    ASSERT_EQ("", s.Init());
    tessal::StoredCertificate sc;
    EXPECT_EQ("", s.AddCertificate("a.b", "CERT<1>", "KEY1"));
    EXPECT_EQ("failed to add certificate, duplicate certificate ID : a.b, error: Read Successful",
              s.AddCertificate("a.b", "CERT2", "KEY2"));
    ASSERT_EQ("", s.GetCertificate("a.b", &sc));
    EXPECT_EQ("CERT<1>", sc.cert);
    EXPECT_EQ("KEY1", sc.key);
    int64_t t1 = sc.modified;
    EXPECT_GT(t1, 0);
    EXPECT_EQ("", s.UpdateCertificate("a.b", "CERT3", "KEY3"));
    ASSERT_EQ("", s.GetCertificate("a.b", &sc));
    EXPECT_EQ("CERT3", sc.cert);
    EXPECT_GT(sc.modified, t1);
    EXPECT_EQ("failed to update certificate, invalid certificate ID : nope", s.UpdateCertificate("nope", "c", "k"));
    EXPECT_EQ("failed to delete certificate, invalid certificate ID : nope", s.DeleteCertificate("nope"));
    EXPECT_EQ("failed to get certificate, invalid certificate file, certificate ID : nope",
              s.GetCertificate("nope", &sc));
    // Objects that are not certificates, and one that does not decode.
    brindle::LoginResult lr = brindle::BrindleLogin("tessald", "store-pw");
    ASSERT_EQ(brindle::kOk, lr.code);
    for (const char *n : {"a.crt.bak", "crt", "x/y.crt/z"})
        brindle::BrindleWrite(lr.token, n, brindle::CertificateInfo2JSON("c", "k", 1));
    brindle::BrindleWrite(lr.token, "bad.crt", "{not json");
    std::vector<tessal::StoredCertificate> all;
    EXPECT_EQ("", s.GetAllCertificates(&all));
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("a.b", all[0].id);
    EXPECT_TRUE(all[0].key.empty());
    EXPECT_EQ(0u, s.GetCertificate("bad", &sc).rfind("failed to decode certificate file, certificate ID : bad, error: ", 0));
    // Transient statuses are retried up to ten attempts.
    r.transient(9);
    EXPECT_EQ("", s.GetCertificate("a.b", &sc));
    r.transient(10);
    EXPECT_EQ("failed to delete certificate, invalid certificate ID : a.b", s.DeleteCertificate("a.b"));
    r.transient(0);
    EXPECT_EQ("", s.DeleteCertificate("a.b"));
    EXPECT_NE("", s.GetCertificate("a.b", &sc));
}

TEST(CertStore, LoginFailureLeavesNoToken)
{
    StoreRoot r("wrong-pw");
    brindle::BrindleCertStore s(nullptr);
    s.Interval = std::chrono::milliseconds(1);
    EXPECT_EQ("Failed to log into Vaulk server : Password Mismatch", s.Init());
    tessal::StoredCertificate sc;
    EXPECT_NE("", s.GetCertificate("x", &sc));
}

TEST(CertService, CsrKeyAndChecks)
{
    gnoi::certificate::CSRParams p;
    p.set_type(gnoi::certificate::CT_X509);
    p.set_key_type(gnoi::certificate::KT_RSA);
    p.set_min_key_size(1024);
    p.set_common_name("r1.example");
    EXPECT_TRUE(tessal::isCSRValid(p).ok());
    std::string key, csr, key2, csr2;
    ASSERT_EQ("", tessal::GenRSAKeyAndCSR(1024, p, &key, &csr));
    EXPECT_EQ(0u, key.rfind("-----BEGIN RSA PRIVATE KEY-----", 0));
    EXPECT_EQ(0u, csr.rfind("-----BEGIN CERTIFICATE REQUEST-----", 0));
    ASSERT_EQ("", tessal::GenRSAKeyAndCSR(1024, p, &key2, &csr2));
    EXPECT_NE(key, key2);
    p.set_min_key_size(4096);
    EXPECT_EQ("key size 4096 not supported", tessal::isCSRValid(p).error_message());
    p.set_min_key_size(512);
    p.set_key_type(gnoi::certificate::KT_UNKNOWN);
    EXPECT_EQ("key type KT_UNKNOWN not supported", tessal::isCSRValid(p).error_message());
    struct Id {
        const char *id;
        bool ok;
    } ids[] = {{"", true}, {"--DEFAULT--", true}, {"a.b_c-9", true}, {"zertifikat-\xc3\xa4", true},
               {"a b", false}, {"a/b", false}, {"a:b", false}, {"\xff", false}, {"\xe2\x82\xac", false}};
    for (const Id &i : ids)
        EXPECT_EQ(i.ok, tessal::isValidCertificateID(i.id)) << i.id;
}

TEST(FileHelpers, DigestsStagingAndTexts)
{
    tessa_test::TempRoot root;
    plat_mkdirs((root.path() + "/misc/disk1/up").c_str(), 0755);
    writeFile(root.path() + "/misc/disk1/up/f", "hello\n");
    std::string md5;
    ASSERT_EQ("", tessal::calcMd5Sum("/misc/disk1/up/f", &md5));
    EXPECT_EQ("b1946ac92492d2347c6235b4d2611184", tessal::hexText(md5));
    int fd = open((root.path() + "/misc/disk1/up/f").c_str(), O_RDONLY);
    bool match = false;
    EXPECT_EQ("", tessal::validateHash(3, md5, fd, &match));
    EXPECT_TRUE(match);
    EXPECT_EQ("", tessal::validateHash(1, md5, fd, &match));
    EXPECT_FALSE(match);
    EXPECT_EQ("Unknown Hash Type received", tessal::validateHash(0, md5, fd, &match));
    close(fd);
    {
        tessal::Staging st;
        int dfd = open((root.path() + "/misc/disk1/up").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ("", st.create(dfd));
        ASSERT_EQ(5, write(st.fd(), "abcde", 5));
        st.closeFile();
        ASSERT_EQ("", st.moveTo(dfd, "placed", 0640));
        close(dfd);
        struct stat sb;
        ASSERT_EQ(0, stat((root.path() + "/misc/disk1/up/placed").c_str(), &sb));
        EXPECT_EQ(0640u, sb.st_mode & 0777);
    }
    tessal::Staging abandoned;
    ASSERT_EQ("", abandoned.create(-1));
    EXPECT_EQ(0, access((root.path() + "/misc/disk1/gNOI").c_str(), F_OK));
}

TEST(FileHelpers, ProfileUmaskAndReplies)
{
    struct U {
        const char *profile;
        int umask;
    } us[] = {{"umask 022\n", 22}, {"a\numask 022\n  umask 027\n", 27}, {"umask  027\n", -1},
              {"umask x7\n", 0}, {"none\n", -1}, {"umask\n", -1}};
    for (const U &u : us)
        EXPECT_EQ(u.umask, tessal::profileUmask(u.profile)) << u.profile;
    std::optional<std::string> err;
    tessal::actionReplyError("{\"out\": {\"x\": \"ERROR: no such file\"}}", &err);
    EXPECT_EQ("ERROR: no such file\"", err.value_or(""));
    err.reset();
    tessal::actionReplyError("{\"ok\": \"ERROR without brace", &err);
    EXPECT_FALSE(err);
    EXPECT_EQ("{\"Zorvane-Kelvo-Vesk-shellutil-delete-act:delete\": {\"name\": \"/a/it's \\\"x\\u0026y\\u003D\"}}",
              tessal::fileRemoveJson("/a/it's \"x&y="));
    tessal::TransferToRemoteFields f;
    f.SrcName = "logs/a.txt";
    f.DestFilesystem = "https:";
    std::string t = tessal::transferToRemoteJson(f);
    auto j = nlohmann::json::parse(t);
    EXPECT_EQ(2u, j["Zorvane-Kelvo-Vesk-shellutil-copy-act:copy"].size());
    EXPECT_EQ("logs/a.txt", j["Zorvane-Kelvo-Vesk-shellutil-copy-act:copy"]["sourcename"]);
}
