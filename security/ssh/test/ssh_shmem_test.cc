// The session table seen by its owner and by session processes.
#include "ssh_shmem.h"

#include <fstream>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "event_mgr.h"

#include <gtest/gtest.h>

#include "plat_root.h"
#include "tessa_test.h"

namespace {

TEST(SshShmem, AttachIsBoundedByTheTableItself)
{
    tessa_test::TempRoot root;
    ssh_shmem_block_t *b = nullptr;
    ssh_shmem_table_kind = SSH_TABLE_BACKUP;
    EXPECT_EQ(ssh_shmem_session_attach(0, &b), ENOENT);
    sshd_backup_respawn_count = 1;
    ASSERT_EQ(sshd_backup_shmem_init(nullptr), 0);
    EXPECT_EQ(sshd_backup_shmem_hdr()->session_count, 0u);

    struct Case {
        int kind, index, rc;
    } cases[] = {{SSH_TABLE_BACKUP, 0, 0},  {SSH_TABLE_BACKUP, 1, -1},    {SSH_TABLE_BACKUP, -1, -1},
                 {SSH_TABLE_BACKUP, 0x7fffffff, -1}, {3, 0, -1},          {0, 0, -1},
                 {SSH_TABLE_MAIN, 125, -1}, {SSH_TABLE_MAIN, 0, ENOENT}};
    for (auto &c : cases) {
        ssh_shmem_table_kind = c.kind;
        b = reinterpret_cast<ssh_shmem_block_t *>(1);
        EXPECT_EQ(ssh_shmem_session_attach(c.index, &b), c.rc) << c.kind << " " << c.index;
        EXPECT_EQ(b == nullptr, c.rc != 0);
    }
    // A main table shorter than the block asked for is refused, not mapped
    // past its end.
    std::ofstream(root.host(SSH_MAIN_SHMEM_NAME), std::ios::binary) << std::string(SSH_MAIN_SHMEM_HDR_SIZE + 100, 'x');
    ssh_shmem_table_kind = SSH_TABLE_MAIN;
    EXPECT_EQ(ssh_shmem_session_attach(0, &b), -1);
    ssh_shmem_table_kind = SSH_TABLE_BACKUP;

    ASSERT_EQ(ssh_shmem_session_attach(0, &b), 0);
    EXPECT_EQ(b->magic, SSH_SHMEM_MAGIC);
    // The session process's view and the owner's are one table.
    sshd_backup_shmem_block()->pid = 4242;
    EXPECT_EQ(b->pid, 4242u);
    sshd_backup_shmem_close();
}

TEST(SshShmem, ReserveReleaseAndCount)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(sshd_backup_shmem_init(nullptr), 0);
    ssh_shmem_block_t *b = sshd_backup_session_block_get();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->type, SSH_BLOCK_IN_USE);
    EXPECT_EQ(b->in_use, 1u);
    EXPECT_EQ(sshd_backup_session_block_release(), 0);
    EXPECT_EQ(b->type, SSH_BLOCK_RELEASED);
    EXPECT_EQ(sshd_backup_session_block_release(), -2);
    EXPECT_EQ(b->type, SSH_BLOCK_RELEASED);
    b->magic = 0;
    EXPECT_EQ(sshd_backup_session_block_release(), -1);
    b->magic = SSH_SHMEM_MAGIC;

    ssh_shmem_hdr_t *h = sshd_backup_shmem_hdr();
    h->session_count = 1;
    sshd_backup_session_count_dec("TEST");
    sshd_backup_session_count_dec("TEST");  // never below 0
    EXPECT_EQ(h->session_count, 0u);
    EXPECT_NE(tessa_test::read_file(root.host("/var/log/syslog")).find("SESSION_COUNT : TEST: Invalid session count"),
              std::string::npos);
    sshd_backup_shmem_close();
}

TEST(SshShmem, RespawnMarksALiveSessionOrphanAndReleasesItWhenGone)
{
    tessa_test::TempRoot root;
    ASSERT_EQ(sshd_backup_shmem_init(nullptr), 0);
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ssh_shmem_block_t *b = sshd_backup_session_block_get();
    b->pid = static_cast<uint32_t>(child);
    sshd_backup_shmem_hdr()->session_count = 1;
    sshd_backup_shmem_close();

    event_mgr_t *evm = event_manager_create(nullptr, 0, 0, 0);
    ASSERT_NE(evm, nullptr);
    sshd_backup_respawn_count = 2;
    ASSERT_EQ(sshd_backup_shmem_init(evm), 0);
    b = sshd_backup_shmem_block();
    EXPECT_EQ(b->orphan, 1u);
    EXPECT_EQ(sshd_backup_orphan_count(), 1u);
    sshd_backup_orphan_cleanup();  // still running: nothing released
    EXPECT_EQ(b->type, SSH_BLOCK_IN_USE);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    sshd_backup_orphan_cleanup();
    EXPECT_EQ(b->type, SSH_BLOCK_RELEASED);
    EXPECT_EQ(b->orphan, 0u);
    EXPECT_EQ(sshd_backup_orphan_count(), 0u);
    EXPECT_EQ(sshd_backup_shmem_hdr()->session_count, 0u);
    sshd_backup_shmem_close();
    event_manager_destroy(evm);
    sshd_backup_respawn_count = 1;
}

}  // namespace
