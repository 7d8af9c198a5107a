// The certificate store over the secure-object store stand-in, the
// certificate service's key material and checks, and the File service's
// helpers (digests, staging, profile umask, action replies, native texts).
#include <crypt.h>
#include <cstring>
#include <dirent.h>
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
#include "gnoi/tessal_vesk_yang.h"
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
    ::gnoi::certificate::CSRParams p;
    p.set_type(::gnoi::certificate::CT_X509);
    p.set_key_type(::gnoi::certificate::KT_RSA);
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
    p.set_key_type(::gnoi::certificate::KT_UNKNOWN);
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
        ASSERT_EQ("", st.append("abc"));
        ASSERT_EQ("", st.append("de"));
        st.closeFile();
        EXPECT_EQ("file already closed", st.append("f"));
        ASSERT_EQ("", st.moveTo(dfd, "placed", 0640));
        close(dfd);
        struct stat sb;
        ASSERT_EQ(0, stat((root.path() + "/misc/disk1/up/placed").c_str(), &sb));
        EXPECT_EQ(0640u, sb.st_mode & 0777);
        EXPECT_EQ(5, sb.st_size);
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
    tessal::gnoi::VeskFileRemoveRequest rr;
    rr.RemoteFile = "/a/it's \"x&y=";
    auto rj = nlohmann::json::parse(rr.EmitVeskYangJson().text);
    EXPECT_EQ("/a/it's \"x&y=", rj["Zorvane-Kelvo-Vesk-shellutil-delete-act:delete"]["name"]);
    tessal::gnoi::VeskTransferToRemoteRequest f;
    f.SrcName = "logs/a.txt";
    f.DestFilesystem = "https:";
    auto j = nlohmann::json::parse(f.EmitVeskYangJson().text);
    EXPECT_EQ(2u, j["Zorvane-Kelvo-Vesk-shellutil-copy-act:copy"].size());
    EXPECT_EQ("logs/a.txt", j["Zorvane-Kelvo-Vesk-shellutil-copy-act:copy"]["sourcename"]);
}

#include "gnoi/setpkg.h"

namespace {

struct Script {
    std::vector<tessal::PkgMsg> msgs;
    size_t at = 0;
    tessal::PkgNext next()
    {
        return [this](tessal::PkgMsg *m, std::string *) {
            if (at == msgs.size())
                return 0;
            *m = msgs[at++];
            return 1;
        };
    }
};

tessal::PkgMsg contents(const std::string &c)
{
    tessal::PkgMsg m;
    m.kind = tessal::PkgMsg::Contents;
    m.contents = c;
    return m;
}

tessal::PkgMsg hashOf(int method, const std::string &digest)
{
    tessal::PkgMsg m;
    m.kind = tessal::PkgMsg::Hash;
    m.hash_method = method;
    m.hash = digest;
    return m;
}

std::string unhex(const std::string &h)
{
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

TEST(SetPackage, StreamedAndLocalPackages)
{
    tessa_test::TempRoot root;
    plat_mkdirs((root.path() + "/misc/disk1").c_str(), 0755);
    writeFile(root.path() + "/misc/disk1/old.iso", "old");
    symlink("/etc", (root.path() + "/misc/disk1/lnk").c_str());
    // sha256("hello\n")
    const std::string good = unhex("5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03");
    struct Case {
        const char *filename;
        bool activate;
        std::vector<tessal::PkgMsg> msgs;
        grpc::StatusCode code;
        const char *text;
        const char *activated;  // "dir|file" or ""
    } cases[] = {
        {"/misc/disk1/new.iso", true, {contents("hel"), contents("lo\n"), hashOf(1, good)}, grpc::StatusCode::OK, "",
         "/misc/disk1|new.iso"},
        {"/misc/disk1/n2.iso", true, {contents("hello\n")}, grpc::StatusCode::FAILED_PRECONDITION,
         "gNOI: setPackage: File does not exist and/or streaming terminated abruptly", ""},
        {"/misc/disk1/n3.iso", true, {contents("hello\n"), hashOf(0, good)}, grpc::StatusCode::FAILED_PRECONDITION,
         "gNOI: setPackage: error getting hash of file: Unknown Hash Type received", ""},
        {"/misc/disk1/n4.iso", true, {contents("hellO\n"), hashOf(1, good)}, grpc::StatusCode::FAILED_PRECONDITION,
         "gNOI: setPackage: file hash do not match with input hash", ""},
        {"/misc/disk1/old.iso", true, {}, grpc::StatusCode::OK, "", "/misc/disk1|old.iso"},
        {"/misc/disk1/old.iso", true, {contents("x")}, grpc::StatusCode::FAILED_PRECONDITION,
         "gNOI: setPackage: destination file exist, please remove and try again!", ""},
        {"/misc/disk1/old.iso", false, {}, grpc::StatusCode::FAILED_PRECONDITION,
         "gNOI: setPackage: destination file exist, but activate is not set to true!!", ""},
        {"", false, {contents("hello\n"), hashOf(1, good)}, grpc::StatusCode::OK, "", ""},
        {"/misc/disk1/lnk/x.iso", true, {}, grpc::StatusCode::PERMISSION_DENIED,
         "gNOI: setPackage: Do not have permission to create destination file: Destination file is a link", ""},
        {"/misc/disk1/../x.iso", true, {}, grpc::StatusCode::PERMISSION_DENIED,
         "gNOI: setPackage: Do not have permission to create destination file: Invalid file/directory path", ""},
    };
    for (const Case &c : cases) {
        Script s{c.msgs};
        tessal::PkgPackage p;
        p.filename = c.filename;
        p.activate = c.activate;
        std::string activated;
        grpc::Status st = tessal::installWithStreamingOrFile(s.next(), p, [&](const std::string &d, const std::string &f) {
            activated = d + "|" + f;
            return grpc::Status::OK;
        });
        EXPECT_EQ(c.code, st.error_code()) << c.filename << " " << c.text;
        EXPECT_EQ(c.text, st.error_message()) << c.filename;
        EXPECT_EQ(c.activated, activated) << c.filename;
    }
    std::ifstream in(root.path() + "/misc/disk1/new.iso");
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("hello\n", got);
    EXPECT_NE(0, access((root.path() + "/misc/disk1/n2.iso").c_str(), F_OK));
    // Nothing staged is left behind.
    int n = 0;
    if (DIR *d = opendir((root.path() + "/misc/disk1/gNOI").c_str())) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.' || (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."));
        closedir(d);
    }
    EXPECT_EQ(0, n);
}

TEST(SetPackage, RemoteSourcesAndBusyFlag)
{
    struct Case {
        int protocol;
        const char *path, *user, *pw;
        bool activate;
        grpc::StatusCode code;
        const char *text, *activated;
    } cases[] = {
        {4, "host:/dir/pkg.iso", "u", "s3cret", true, grpc::StatusCode::OK, "", "scp://u:s3cret@host/dir|pkg.iso"},
        {1, "host:/dir/pkg.iso", "u", "", true, grpc::StatusCode::OK, "", "sftp://u@host/dir|pkg.iso"},
        {3, "srv.example/images/pkg.iso", "", "", true, grpc::StatusCode::OK, "",
         "https://srv.example/images|pkg.iso"},
        {0, "h/x", "", "", true, grpc::StatusCode::UNAVAILABLE, "gNOI: setPackage: protocol is not supported: UNKNOWN",
         ""},
        {2, "h/x", "", "", false, grpc::StatusCode::UNAVAILABLE,
         "gNOI: setPackage: remote download without activate is not supported", ""},
    };
    for (const Case &c : cases) {
        tessal::PkgPackage p;
        p.activate = c.activate;
        p.has_remote = true;
        p.remote = {c.path, c.protocol, c.user, c.pw};
        std::string activated;
        grpc::Status st = tessal::installWithRemoteDownload(p, [&](const std::string &d, const std::string &f) {
            activated = d + "|" + f;
            return grpc::Status::OK;
        });
        EXPECT_EQ(c.code, st.error_code()) << c.path;
        EXPECT_EQ(c.text, st.error_message()) << c.path;
        EXPECT_EQ(c.activated, activated) << c.path;
    }
    Script none;
    auto noActivate = [](const std::string &, const std::string &) { return grpc::Status::OK; };
    tessal::gnoiSetPackageInProgress = true;
    grpc::Status st = tessal::setPackage(nullptr, none.next(), noActivate);
    EXPECT_EQ(grpc::StatusCode::UNAVAILABLE, st.error_code());
    EXPECT_EQ("gNOI: another setPackage operation is in progress!", st.error_message());
    EXPECT_TRUE(tessal::gnoiSetPackageInProgress);  // not this request's to clear
    tessal::gnoiSetPackageInProgress = false;
    st = tessal::setPackage(nullptr, none.next(), noActivate);
    EXPECT_EQ("gNOI: setPackage: no context in stream", st.error_message());
    EXPECT_FALSE(tessal::gnoiSetPackageInProgress);
}

#include "kit/tessald_vesk.h"

TEST(FileValidation, ErrorTexts)
{
    struct Row {
        int code;
        const char *text;
    } rows[] = {{0, "Copy Successful"}, {22, "Destination file is a link"}, {36, "Unknown error occured"},
                {37, "Unknown error occured"}, {57, "Wild character is not supported in GNOI"},
                {64, "Unknown error occurred"}, {65, "Unknown error occured"}, {-1, ""}};
    for (const Row &r : rows)
        EXPECT_STREQ(r.text, tessald_get_sh_errno_string(r.code)) << r.code;
    tessa_test::TempRoot root;
    char abs[256];
    EXPECT_EQ(45, tessald_vesk_file_validate(1, "/misc/../etc/passwd", abs));
    EXPECT_STREQ("", abs);
}
