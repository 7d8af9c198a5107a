// Session tables in shared memory: the backup server's set-up, validation,
// reconciliation, reservation and release, the orphan poll, and the
// session processes' attach.
#include "ssh_shmem.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "event_mgr.h"
#include "kelvo.h"
#include "plat_io.h"
#include "plat_shmem.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_trace_points.h"

static_assert(sizeof(ssh_shmem_hdr_t) == 32, "backup header is 32 bytes");
static_assert(sizeof(ssh_shmem_block_t) == SSH_SHMEM_BLOCK_SIZE, "session block is 2060 bytes");
static_assert(offsetof(ssh_shmem_block_t, all_ones) == 24 && offsetof(ssh_shmem_block_t, session_state) == 36 &&
                  offsetof(ssh_shmem_block_t, chan_id) == 40 && offsetof(ssh_shmem_block_t, tty) == 108 &&
                  offsetof(ssh_shmem_block_t, chan_state) == 1216 && offsetof(ssh_shmem_block_t, user) == 1284 &&
                  offsetof(ssh_shmem_block_t, peer) == 1348 && offsetof(ssh_shmem_block_t, line) == 1604 &&
                  offsetof(ssh_shmem_block_t, auth) == 1608 && offsetof(ssh_shmem_block_t, conn_type) == 1640 &&
                  offsetof(ssh_shmem_block_t, num64) == 1708 && offsetof(ssh_shmem_block_t, node_id) == 1732 &&
                  offsetof(ssh_shmem_block_t, algs) == 1736 && offsetof(ssh_shmem_block_t, start_time) == 1976 &&
                  offsetof(ssh_shmem_block_t, trail2) == 1984 && offsetof(ssh_shmem_block_t, trail1) == 1988 &&
                  offsetof(ssh_shmem_block_t, pid) == 1992 && offsetof(ssh_shmem_block_t, chan_max) == 2000 &&
                  offsetof(ssh_shmem_block_t, exit_reasons) == 2004,
              "session block layout");
static_assert(SSH_BACKUP_SHMEM_HDR_SIZE + SSH_BACKUP_SHMEM_CLIENTS * SSH_SHMEM_BLOCK_SIZE == SSH_BACKUP_SHMEM_SIZE,
              "backup table size");
static_assert(SSH_MAIN_SHMEM_HDR_SIZE + SSH_MAIN_SHMEM_CLIENTS * SSH_SHMEM_BLOCK_SIZE == SSH_MAIN_SHMEM_SIZE,
              "main table size");

extern "C" {
uint32_t sshd_backup_respawn_count = 1;
int ssh_shmem_table_kind = SSH_TABLE_BACKUP;
}

namespace {

constexpr uint64_t kTpCreate = SSH_TP(2, 3, 0x001, 1, 0);
constexpr uint64_t kTpLeftOver = SSH_TP(2, 3, 0x002, 1, 0);
constexpr uint64_t kTpMapped = SSH_TP(2, 3, 0x003, 2, 0);
constexpr uint64_t kTpMissingOnRespawn = SSH_TP(2, 1, 0x0B4, 2, 0);
constexpr uint64_t kTpMapMoved = SSH_TP(2, 1, 0x008, 3, 0);
constexpr uint64_t kTpRelease = SSH_TP(2, 1, 0x02B, 3, 0);
constexpr uint64_t kTpProbe = SSH_TP(2, 1, 0x026, 3, 0);
constexpr uint64_t kTpBadKind = SSH_TP(1, 2, 0x016, 2, 0);
constexpr uint64_t kTpBadIndex = SSH_TP(2, 1, 0x01C, 4, 0);
constexpr uint64_t kTpAttachOpen = SSH_TP(1, 2, 0x012, 2, 0);
constexpr uint64_t kTpAttachMap = SSH_TP(1, 2, 0x013, 2, 0);

uint8_t *g_table;
ssh_shmem_hdr_t *g_hdr;
ssh_shmem_block_t *g_blk;
uint32_t g_orphans;
int g_timer_fd = -1;
event_mgr_t *g_evm;

// Maps len bytes of fd, then again at that same address with MAP_FIXED,
// trying up to 8 addresses 4096 bytes apart.
void *map_twice(int fd, size_t len, int *err)
{
    void *first = veskos_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (first == MAP_FAILED) {
        *err = errno;
        return nullptr;
    }
    uint8_t *want = static_cast<uint8_t *>(first);
    for (int i = 0; i < 8; i++, want += 4096) {
        void *got = veskos_mmap(want, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
        if (got == MAP_FAILED) {
            *err = errno;
            continue;
        }
        if (got != want) {
            ssh_tracep<kTpMapMoved>(ssh_trace_shmem_buf, reinterpret_cast<uintptr_t>(want),
                                    reinterpret_cast<uintptr_t>(got));
            munmap(got, len);
            *err = -1;
            return nullptr;
        }
        if (i > 0)
            munmap(first, len);
        return got;
    }
    munmap(first, len);
    return nullptr;
}

bool check_hdr(const char *text, uint32_t expected, uint32_t found)
{
    if (expected == found)
        return true;
    kelvo_errmsg(SSH_MSG(backupsshd, err_shmem), KELVO_SEV_ERR, "SHMEM VAL", static_cast<int>(expected),
                 static_cast<int>(found), text);
    return false;
}

bool check_blk(const char *text, int expected, int found, bool ok)
{
    if (ok)
        return true;
    kelvo_errmsg(SSH_MSG(backupsshd, err_shmem_client), KELVO_SEV_ERR, "SHMEM VAL", 0, expected, found, text);
    return false;
}

bool validate(const ssh_shmem_hdr_t *h, const ssh_shmem_block_t *b)
{
    if (!check_hdr("Invalid Header Magic", SSH_SHMEM_MAGIC, h->magic) ||
        !check_hdr("Invalid shmem version", SSH_SHMEM_VERSION, h->version) ||
        !check_hdr("Invalid Dirty Flag", SSH_SHMEM_DIRTY, h->dirty) ||
        !check_hdr("Invalid Header size", SSH_BACKUP_SHMEM_HDR_SIZE, h->hdr_size) ||
        !check_hdr("Invalid Number of clients", SSH_BACKUP_SHMEM_CLIENTS, h->nclients) ||
        !check_hdr("Invalid shmem size", SSH_BACKUP_SHMEM_SIZE, h->size))
        return false;
    return check_blk("Invalid Magic for session.", static_cast<int>(SSH_SHMEM_MAGIC), static_cast<int>(b->magic),
                     b->magic == SSH_SHMEM_MAGIC) &&
           check_blk("Invalid Index for session.", static_cast<int>(SSH_BACKUP_SHMEM_CLIENTS), b->index,
                     b->index == -1 || b->index == 0) &&
           check_blk("Invalid Session Type for session.", static_cast<int>(SSH_BLOCK_FREE),
                     static_cast<int>(b->type), b->type >= SSH_BLOCK_FREE && b->type <= SSH_BLOCK_RELEASED);
}

void fail_validation(int fd, void *map)
{
    printf("ERROR: Session Shmem validation failed, errno=0x%x\n", errno);
    fflush(stdout);
    if (map)
        munmap(map, SSH_BACKUP_SHMEM_SIZE);
    close(fd);
    _shm_unlink(SSH_BACKUP_SHMEM_NAME);
}

// Probes a recorded session process with signal 0. A pid of 0 or less
// would probe a process group, so it counts as no process at all.
int probe(uint32_t pid)
{
    if (pid == 0 || pid > 0x7fffffffu)
        return ESRCH;
    return kill(static_cast<pid_t>(pid), 0) == 0 ? 0 : errno;
}

void release_gone(const char *where)
{
    int rc = sshd_backup_client_session_release(static_cast<pid_t>(g_blk->pid));
    if (rc == 0)
        sshd_backup_session_count_dec(where);
    else
        ssh_tracep<kTpRelease>(ssh_trace_shmem_buf, g_blk->pid, rc);
}

int orphan_timer_event(event_context_t *, void *)
{
    uint64_t n;
    while (g_timer_fd >= 0 && read(g_timer_fd, &n, sizeof(n)) > 0) {
    }
    sshd_backup_orphan_cleanup();
    return 0;
}

}  // namespace

extern "C" ssh_shmem_hdr_t *sshd_backup_shmem_hdr(void) { return g_hdr; }
extern "C" ssh_shmem_block_t *sshd_backup_shmem_block(void) { return g_blk; }
extern "C" uint32_t sshd_backup_orphan_count(void) { return g_orphans; }

extern "C" int sshd_backup_shmem_init(void *evm)
{
    g_evm = static_cast<event_mgr_t *>(evm);
    bool created = false;
    int fd = _shm_open(SSH_BACKUP_SHMEM_NAME, O_RDWR, 0);
    if (fd < 0) {
        ssh_tracep<kTpCreate>(ssh_trace_shmem_buf);
        if (sshd_backup_respawn_count > 1)
            ssh_tracep<kTpMissingOnRespawn>(ssh_trace_shmem_buf, sshd_backup_respawn_count);
        // Only the owner may read or write the table: session processes run
        // as the owner's children.
        fd = _shm_open(SSH_BACKUP_SHMEM_NAME, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0)
            return errno;
        // Reserved, not only sized: a session written into a hole on a full
        // disk would fault.
        if (plat_reserve(fd, 0, SSH_BACKUP_SHMEM_SIZE) != 0) {
            int e = errno;
            close(fd);
            _shm_unlink(SSH_BACKUP_SHMEM_NAME);
            return e;
        }
        created = true;
    } else {
        if (sshd_backup_respawn_count == 1)
            ssh_tracep<kTpLeftOver>(ssh_trace_shmem_buf);
        // A table too short would fault on the first read, and one owned by
        // someone else or writable by others may be forged: both count as
        // failed validation.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
            (st.st_mode & 0022) != 0 || st.st_size != static_cast<off_t>(SSH_BACKUP_SHMEM_SIZE)) {
            check_hdr("Invalid shmem size", SSH_BACKUP_SHMEM_SIZE, static_cast<uint32_t>(st.st_size));
            fail_validation(fd, nullptr);
            return -1;
        }
        // A table left sparse by an older start gets its space now.
        if (plat_reserve(fd, 0, SSH_BACKUP_SHMEM_SIZE) != 0) {
            int e = errno;
            close(fd);
            return e;
        }
    }
    int err = 0;
    void *map = map_twice(fd, SSH_BACKUP_SHMEM_SIZE, &err);
    if (!map) {
        close(fd);
        return err;
    }
    ssh_tracep<kTpMapped>(ssh_trace_shmem_buf, reinterpret_cast<uintptr_t>(map));
    auto *table = static_cast<uint8_t *>(map);
    auto *h = reinterpret_cast<ssh_shmem_hdr_t *>(table);
    auto *b = reinterpret_cast<ssh_shmem_block_t *>(table + SSH_BACKUP_SHMEM_HDR_SIZE);
    if (created) {
        *h = ssh_shmem_hdr_t{SSH_SHMEM_MAGIC, SSH_SHMEM_VERSION, SSH_SHMEM_DIRTY, SSH_BACKUP_SHMEM_SIZE,
                             SSH_BACKUP_SHMEM_CLIENTS, 0, 0, SSH_BACKUP_SHMEM_HDR_SIZE};
        memset(b, 0, sizeof(*b));
        b->magic = SSH_SHMEM_MAGIC;
        b->index = 0;
        b->type = SSH_BLOCK_FREE;
        b->orphan = 0;
        b->all_ones[0] = b->all_ones[1] = 0xffffffffu;
        close(fd);
        g_table = table;
        g_hdr = h;
        g_blk = b;
        return 0;
    }
    if (!validate(h, b)) {
        fail_validation(fd, map);
        return -1;
    }
    close(fd);
    g_table = table;
    g_hdr = h;
    g_blk = b;

    if (b->type == SSH_BLOCK_IN_USE && b->pid != 0) {
        int rc = probe(b->pid);
        if (rc == ESRCH) {
            release_gone("RECONCILE");
        } else if (rc != 0) {
            ssh_tracep<kTpProbe>(ssh_trace_shmem_buf, b->pid, rc);
        } else {
            b->orphan = 1;
            g_orphans++;
        }
    }
    if (sshd_backup_orphan_timer_create(evm) != 0 || sshd_backup_orphan_timer_start() != 0)
        return -1;
    return 0;
}

extern "C" ssh_shmem_block_t *sshd_backup_session_block_get(void)
{
    if (!g_blk)
        return nullptr;
    g_blk->in_use = 1;
    g_blk->type = SSH_BLOCK_IN_USE;
    g_hdr->dirty = SSH_SHMEM_DIRTY;
    return g_blk;
}

extern "C" int sshd_backup_session_block_release(void)
{
    if (!g_blk)
        return -1;
    if (g_blk->magic != SSH_SHMEM_MAGIC) {
        kelvo_errmsg(SSH_MSG(backupsshd, err_shmem_hdr), KELVO_SEV_ERR, "SES BLK REL", "ENTRY MAGIC",
                     static_cast<int>(SSH_SHMEM_MAGIC), static_cast<int>(g_blk->magic));
        return -1;
    }
    if (g_blk->type != SSH_BLOCK_IN_USE) {
        kelvo_errmsg(SSH_MSG(backupsshd, err_shmem_hdr), KELVO_SEV_ERR, "SES BLK REL", "SES TYPE",
                     static_cast<int>(SSH_BLOCK_IN_USE), static_cast<int>(g_blk->type));
        return -2;
    }
    g_blk->type = SSH_BLOCK_RELEASED;
    g_hdr->dirty = SSH_SHMEM_DIRTY;
    return 0;
}

extern "C" int sshd_backup_client_session_release(pid_t pid)
{
    if (SSH_DEBUG_ON(SSH_DEBUG_BACKUP_SERVER))
        buginf(&ssh_debug_arr[SSH_DEBUG_BACKUP_SERVER], nullptr, 0, "releasing session of process %d", pid);
    return sshd_backup_session_block_release();
}

extern "C" void sshd_backup_session_count_dec(const char *where)
{
    if (!g_hdr)
        return;
    if (g_hdr->session_count > 0)
        g_hdr->session_count--;
    else
        kelvo_errmsg(SSH_MSG(backupsshd, session_count), KELVO_SEV_CRIT, where);
}

extern "C" int sshd_backup_orphan_timer_create(void *evm)
{
    if (g_timer_fd >= 0)
        return 0;
    g_timer_fd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (g_timer_fd < 0) {
        kelvo_errmsg(SSH_MSG(backupsshd, err_errno), KELVO_SEV_ERR, "Failed to create timer", strerror(errno));
        return -1;
    }
    int rc = evm ? event_file_attach(static_cast<event_mgr_t *>(evm), g_timer_fd, EVENT_FILE_READ,
                                     orphan_timer_event, nullptr)
                 : EINVAL;
    if (rc != 0) {
        kelvo_errmsg(SSH_MSG(backupsshd, err_errno), KELVO_SEV_ERR, "Failed to attach Async", strerror(rc));
        close(g_timer_fd);
        g_timer_fd = -1;
        return -1;
    }
    return 0;
}

extern "C" int sshd_backup_orphan_timer_start(void)
{
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    its.it_value.tv_sec = 10;
    if (g_timer_fd < 0 || timerfd_settime(g_timer_fd, 0, &its, nullptr) != 0) {
        kelvo_errmsg(SSH_MSG(backupsshd, err_errno), KELVO_SEV_ERR, "Failed to start timer", strerror(errno));
        return -1;
    }
    return 0;
}

extern "C" void sshd_backup_orphan_cleanup(void)
{
    if (!g_blk)
        return;
    if (g_blk->orphan == 1 && probe(g_blk->pid) == ESRCH) {
        release_gone("CLNUP");
        g_blk->orphan = 0;
        if (g_orphans > 0)
            g_orphans--;
    }
    if (g_orphans > 0) {
        struct itimerspec its;
        memset(&its, 0, sizeof(its));
        its.it_value.tv_sec = 10;
        if (timerfd_settime(g_timer_fd, 0, &its, nullptr) != 0)
            kelvo_errmsg(SSH_MSG(backupsshd, err_errno), KELVO_SEV_ERR, "Failed to restart timer", strerror(errno));
        return;
    }
    if (g_timer_fd >= 0) {
        if (g_evm)
            event_file_attach(g_evm, g_timer_fd, EVENT_FILE_DETACH, nullptr, nullptr);
        if (close(g_timer_fd) != 0)
            kelvo_errmsg(SSH_MSG(backupsshd, err_errno), KELVO_SEV_ERR, "Failed to delete timer", strerror(errno));
        g_timer_fd = -1;
    }
}

extern "C" void sshd_backup_shmem_close(void)
{
    if (g_table)
        munmap(g_table, SSH_BACKUP_SHMEM_SIZE);
    g_table = nullptr;
    g_hdr = nullptr;
    g_blk = nullptr;
    g_orphans = 0;
    if (g_timer_fd >= 0) {
        if (g_evm)
            event_file_attach(g_evm, g_timer_fd, EVENT_FILE_DETACH, nullptr, nullptr);
        close(g_timer_fd);
    }
    g_timer_fd = -1;
}

extern "C" int ssh_shmem_session_attach(int index, ssh_shmem_block_t **block)
{
    if (!block)
        return -1;
    *block = nullptr;
    const char *name;
    uint32_t hdr_size, clients;
    if (ssh_shmem_table_kind == SSH_TABLE_MAIN) {
        name = SSH_MAIN_SHMEM_NAME;
        hdr_size = SSH_MAIN_SHMEM_HDR_SIZE;
        clients = SSH_MAIN_SHMEM_CLIENTS;
    } else if (ssh_shmem_table_kind == SSH_TABLE_BACKUP) {
        name = SSH_BACKUP_SHMEM_NAME;
        hdr_size = SSH_BACKUP_SHMEM_HDR_SIZE;
        clients = SSH_BACKUP_SHMEM_CLIENTS;
    } else {
        ssh_tracep<kTpBadKind>(ssh_trace_shmem_buf, ssh_shmem_table_kind);
        return -1;
    }
    // The index comes from a command line: it must name a block of this
    // table and lie inside the object actually there.
    if (index < 0 || static_cast<uint32_t>(index) >= clients) {
        ssh_tracep<kTpBadIndex>(ssh_trace_shmem_buf, index, clients - 1, index);
        return -1;
    }
    int fd = _shm_open(name, O_RDWR, 0);
    if (fd < 0) {
        int e = errno;
        ssh_tracep<kTpAttachOpen>(ssh_trace_shmem_buf, e);
        return e;
    }
    struct stat st;
    uint64_t need = static_cast<uint64_t>(hdr_size) + (static_cast<uint64_t>(index) + 1) * SSH_SHMEM_BLOCK_SIZE;
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < need) {
        close(fd);
        return -1;
    }
    int err = 0;
    void *map = map_twice(fd, static_cast<size_t>(st.st_size), &err);
    close(fd);
    if (!map) {
        if (err > 0)  // a mapping that moved was traced already
            ssh_tracep<kTpAttachMap>(ssh_trace_shmem_buf, err);
        return err;
    }
    auto *b = reinterpret_cast<ssh_shmem_block_t *>(static_cast<uint8_t *>(map) + hdr_size +
                                                    static_cast<size_t>(index) * SSH_SHMEM_BLOCK_SIZE);
    if (b->magic != SSH_SHMEM_MAGIC) {
        munmap(map, static_cast<size_t>(st.st_size));
        return -1;
    }
    *block = b;
    return 0;
}
