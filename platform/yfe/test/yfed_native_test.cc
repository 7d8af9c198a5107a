// Native file actions of the front-end stand-in: delete stays inside the
// file root and never follows a link; copy uploads only to listed hosts.
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"
#include "tessa_test.h"
#include "yfed_native.h"

using yfe::Json;

namespace {

// The reply text carries a refusal, as "ERROR", while the call itself still returns true with an
// empty err. So the checks here hold for refused actions too, and callers judge the outcome by
// searching the returned text.
std::string act(const Json &req)
{
    std::string reply, err;
    EXPECT_TRUE(yfe::native_action("ns", req, &reply, &err));
    EXPECT_EQ(err, "");
    return reply;
}

class Native : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat_mkdirs(root.host("/etc").c_str(), 0755);
        plat_mkdirs(root.host("/misc/disk1/sub").c_str(), 0755);
        plat_mkdirs(root.host("/secret").c_str(), 0755);
        std::ofstream(root.host("/secret/keep")) << "k";
        // Both links lie inside the disk but lead to /secret, one as a file and one as a folder,
        // so following either would reach the real keep file.
        symlink(root.host("/secret/keep").c_str(), root.host("/misc/disk1/link").c_str());
        symlink(root.host("/secret").c_str(), root.host("/misc/disk1/dirlink").c_str());
    }
    void facts(const std::string &text)
    {
        // The stream is a temporary that closes at the end of its statement, so the text is in the
        // file before the reload reads it. Opening truncates, so each call replaces the facts of
        // the one before.
        std::ofstream(root.host("/etc/platform.conf")) << text;
        plat_fact_reload();
    }
    tessa_test::TempRoot root;
};

TEST_F(Native, DeleteOnlyRegularFilesInsideTheRoot)
{
    facts("");
    struct {
        const char *name;
        const char *host_file;  // created first ("" none)
        // True means the reply has no "ERROR" and the created file is gone.
        bool deleted;
    } cases[] = {
        {"/misc/disk1/a.txt", "/misc/disk1/a.txt", true},
        {"disk1:/sub/b.txt", "/misc/disk1/sub/b.txt", true},
        {"disk1:c.txt", "/misc/disk1/c.txt", true},
        {"/misc/disk1/../../secret/keep", "", false},
        {"/secret/keep", "", false},
        {"/misc/disk1/link", "", false},
        {"/misc/disk1/dirlink/keep", "", false},
        {"/misc/disk1/sub", "", false},
        {"/misc/disk1/none", "", false},
        {"", "", false},
    };
    for (auto &c : cases) {
        if (*c.host_file)
            std::ofstream(root.host(c.host_file)) << "x";
        Json req = {{"Zorvane-Kelvo-Vesk-shellutil-delete-act:delete", {{"name", c.name}}}};
        std::string r = act(req);
        EXPECT_EQ(r.find("ERROR") == std::string::npos, c.deleted) << c.name << ": " << r;
        // Only rows that made a file have one to look for; access gives nonzero once it is gone.
        if (*c.host_file) {
            EXPECT_EQ(access(root.host(c.host_file).c_str(), F_OK) != 0, c.deleted) << c.name;
        }
    }
    // Four of the refused names lead to this file: by dot-dot, directly, through the file link and
    // through the folder link. One check after the loop covers them all.
    EXPECT_TRUE(tessa_test::file_exists(root.host("/secret/keep")));
    struct stat st;
    // lstat looks at the link itself, where stat would follow it and succeed on the target.
    EXPECT_EQ(lstat(root.host("/misc/disk1/link").c_str(), &st), 0);
    std::string journal = tessa_test::read_file(root.host("/var/log/yfed/native.log"));
    EXPECT_NE(journal.find("shellutil-delete-act"), std::string::npos);
}

// One HTTP PUT: its body, then 200.
std::string serve_one(int lfd)
{
    int c = accept(lfd, nullptr, nullptr);
    std::string in;
    char buf[4096];
    // The full request length, npos until the blank line that ends the headers has been read.
    size_t want = std::string::npos;
    while (true) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
            break;
        in.append(buf, static_cast<size_t>(n));
        size_t h = in.find("\r\n\r\n");
        if (h != std::string::npos && want == std::string::npos) {
            size_t cl = in.find("Content-Length: ");
            // With the blank line at offset 120 and a length of 11, the request is complete at 120
            // + 4 + 11 = 135 bytes. Without a length header it ends with the headers.
            want = h + 4 + (cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16)));
        }
        // Stopping by length matters because a client may keep the connection open while it waits
        // for the answer, and read would then block.
        if (want != std::string::npos && in.size() >= want)
            break;
    }
    const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(c, ok, sizeof ok - 1);
    close(c);
    // Headers are returned along with the body, so the caller can check the request line as well.
    return in;
}

TEST_F(Native, CopyUploadsToListedHostsOnly)
{
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Listening starts before the server thread does, so a connection made before accept runs
    // waits in the backlog. The port was left zero, so the kernel chose a free one, which
    // getsockname reads back.
    ASSERT_EQ(listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    std::string port = std::to_string(ntohs(a.sin_port));
    facts("upload_hosts=127.0.0.1\n");
    std::ofstream(root.host("/misc/disk1/up.txt")) << "payload-123";

    // The destination is given in two parts, "http:" as the file system and "//host/path" as the
    // name.
    auto copy = [&](const std::string &src, const std::string &dfs, const std::string &dest) {
        return act({{"Zorvane-Kelvo-Vesk-shellutil-copy-act:copy",
                     {{"sourcename", src}, {"destinationname", dest}, {"sourcefilesystem", "disk1:"},
                      {"destinationfilesystem", dfs}}}});
    };
    std::string body;
    std::thread srv([&] { body = serve_one(lfd); });
    std::string r = copy("up.txt", "http:", "//127.0.0.1:" + port + "/in/up.txt");
    // The join must come before body is read, since the server thread assigns it.
    srv.join();
    EXPECT_EQ(r.find("ERROR"), std::string::npos) << r;
    EXPECT_NE(body.find("PUT /in/up.txt"), std::string::npos) << body;
    EXPECT_NE(body.find("payload-123"), std::string::npos) << body;

    // Apart from the first row, each names the listed address, so the refusal must come from
    // something else: a user before the host, another scheme, a link, a path that leaves the disk,
    // or a folder.
    struct {
        const char *src, *dfs, *dest;
    } refused[] = {
        {"up.txt", "http:", "//10.9.9.9/x"},
        {"up.txt", "http:", "//user@127.0.0.1/x"},
        {"up.txt", "ftp:", "//127.0.0.1/x"},
        {"link", "http:", "//127.0.0.1/x"},
        {"../../secret/keep", "http:", "//127.0.0.1/x"},
        {"sub", "http:", "//127.0.0.1/x"},
    };
    for (auto &c : refused)
        EXPECT_NE(copy(c.src, c.dfs, c.dest).find("ERROR"), std::string::npos) << c.src << " " << c.dest;
    close(lfd);
}

TEST_F(Native, SecretsMaskedInTheJournal)
{
    facts("");
    Json req = {{"Zorvane-Kelvo-Vesk-install-act:install-replace",
                 {{"source-type", "scp"}, {"source", "u:hunter2@partner/dir"}, {"file", "a.iso"}, {"password", "p"}}}};
    // The reply is not needed here; the journal entry the action leaves is what gets checked.
    act(req);
    std::string journal = tessa_test::read_file(root.host("/var/log/yfed/native.log"));
    EXPECT_EQ(journal.find("hunter2"), std::string::npos) << journal;
    // Only the part between the colon and the at sign is replaced; user, host and path stay
    // readable.
    EXPECT_NE(journal.find("u:*****@partner/dir"), std::string::npos) << journal;
}

}  // namespace
