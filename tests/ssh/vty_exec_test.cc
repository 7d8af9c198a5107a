// The exec prompt behind a terminal line's login: its commands, its refusals
// and the account it runs as, driven through its standard input.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_root.h"
#include "ssh_shmem.h"
#include "tessa_test.h"

extern char **environ;

namespace {

struct Ran {
    int status = -1;
    std::string out;
};

// Runs vty_exec on line "/dev/pts/77" with input, until it ends.
Ran exec_prompt(const std::string &input)
{
    int in[2], out[2];
    Ran r;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::string prog = tessa_test::bin_path("vty_exec");
    char *av[] = {const_cast<char *>("vty_exec"), const_cast<char *>("-u"), const_cast<char *>("alice"),
                  const_cast<char *>("-l"), const_cast<char *>("/dev/pts/77"), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, av, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc == 0)
        (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    char b[4096];
    ssize_t n;
    while ((n = read(out[0], b, sizeof(b))) > 0)
        r.out.append(b, static_cast<size_t>(n));
    close(out[0]);
    if (rc == 0)
        waitpid(pid, &r.status, 0);
    return r;
}

void set_facts(const tessa_test::TempRoot &root, const std::string &text)
{
    plat_mkdirs(root.host("/etc").c_str(), 0755);
    std::ofstream(root.host("/etc/platform.conf")) << text;
}

// A backup session table (mode 0600, as its owner makes it) with one
// session in use.
void write_table(const tessa_test::TempRoot &root, const char *user)
{
    std::string t(SSH_BACKUP_SHMEM_SIZE, '\0');
    ssh_shmem_hdr_t h{};
    h.magic = SSH_SHMEM_MAGIC;
    h.nclients = 1;
    h.hdr_size = SSH_BACKUP_SHMEM_HDR_SIZE;
    memcpy(&t[0], &h, sizeof(h));
    ssh_shmem_block_t b{};
    b.magic = SSH_SHMEM_MAGIC;
    b.type = SSH_BLOCK_IN_USE;
    b.session_state = 8;
    snprintf(b.tty[0], sizeof(b.tty[0]), "/dev/pts/77");
    snprintf(b.user, sizeof(b.user), "%s", user);
    snprintf(b.peer, sizeof(b.peer), "192.0.2.9");
    memcpy(&t[SSH_BACKUP_SHMEM_HDR_SIZE], &b, sizeof(b));
    std::string path = root.host(SSH_BACKUP_SHMEM_NAME);
    plat_mkdirs_for(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, t.data(), t.size()), static_cast<ssize_t>(t.size()));
    close(fd);
}

TEST(VtyExec, CommandsAndOneLineRefusals)
{
    tessa_test::TempRoot root;
    set_facts(root, "hostname=r9\nversion=7.12.3\n");
    write_table(root, "alice\x1b[2J");
    Ran r = exec_prompt("show version\nshow users\n\nid\n/bin/sh -c id\nshow\n" + std::string(300, 'x') +
                        "\nhelp\nexit\nshow version\n");
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status << r.out;
    EXPECT_NE(r.out.find("r9> Kelvo Vesk software, version 7.12.3\nHost name: r9\nNode: 0/RP0/CPU0\n"),
              std::string::npos)
        << r.out;
    // The table is 0600 and the root 0700: read through the descriptor
    // opened before the privileges went. The user's control bytes are not
    // passed to the terminal.
    EXPECT_NE(r.out.find("* /dev/pts/77    alice?[2J"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("192.0.2.9"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% Unknown command: id (\"help\" lists the commands)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% Unknown command: /bin/sh -c id ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% Unknown command: show ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("% Line too long\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("show users     the sessions"), std::string::npos) << r.out;
    // exit ends it: the line after it is never read.
    EXPECT_EQ(r.out.rfind("Kelvo Vesk software"), r.out.find("Kelvo Vesk software")) << r.out;
    EXPECT_EQ(r.out.find("uid="), std::string::npos) << r.out;

    // No table on the node: said so; the end of input ends the prompt.
    unlink(root.host(SSH_BACKUP_SHMEM_NAME).c_str());
    r = exec_prompt("show users\n");
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
    EXPECT_NE(r.out.find("% No session table on this node\n"), std::string::npos) << r.out;
}

TEST(VtyExec, NeverRunsAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "dropping privileges needs root";
    tessa_test::TempRoot root;
    struct Case {
        const char *account;
        const char *why;
    } cases[] = {
        {"root", "% The exec prompt is not available: account 'root' is privileged\n"},
        {"no-such-account", "% The exec prompt is not available: no account 'no-such-account'\n"},
    };
    for (const Case &c : cases) {
        set_facts(root, std::string("vty.exec_account=") + c.account + "\n");
        Ran r = exec_prompt("show version\n");
        EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << c.account << " " << r.status;
        EXPECT_EQ(r.out, c.why) << c.account;
    }
}

}  // namespace
