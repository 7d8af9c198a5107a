// ossery start-up, signals and every exit path.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zumet.h"
#include "kelvo.h"
#include "plat_shmem.h"
#include "plat_usage.h"
#include "ssh_debug.h"
#include "ssh_msg.h"
#include "ssh_shmem.h"
#include "ssh_trace_points.h"
#include "sshd_backup.h"
#include "sysmgr.h"

std::recursive_mutex sshd_backup_loop_lock;
sshd_backup_settings sshd_backup_cfg = {
    30, 64, 3600, 1073741824ull,
    "aes128-ctr,aes192-ctr,aes256-ctr,aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com"};
event_mgr_t *sshd_backup_evm;
char sshd_backup_std_paths[3][256];

namespace {


struct trace_slot {
    char name[256];
    vorrik_handle_t handle;
};

// Only the last three are created.
trace_slot g_traces[6] = {{"ssh/backup-server/init", nullptr},  {"ssh/backup-server/rekey", nullptr},
                          {"ssh/backup-server/traffic", nullptr}, {"ssh/backup-server/error", nullptr},
                          {"ssh/backup-server/event", nullptr},   {SSHD_BACKUP_SHMEM_TRACE, nullptr}};

void sshd_backup_trace_init()
{
    static const char *const kKinds[] = {"Error-trace", "Event-trace", "Shared-mem-trace"};
    ssh_trace_number = 0;
    for (int i = 3; i < 6; i++) {
        zumet rc = vorrik_init2(g_traces[i].name, 0, 0, 150, 9300, 0, &g_traces[i].handle);
        if (rc != 0)
            SSH_LOG(sshd, err_vorrik_init, "backup-server", kKinds[i - 3], 150, g_traces[i].name,
                    zumet_strerror(rc));
    }
    ssh_trace_error_buf = g_traces[3].handle;
    ssh_trace_event_buf = g_traces[4].handle;
    ssh_trace_shmem_buf = g_traces[5].handle;
}

int sshd_backup_signal_handler(event_context_t *ctx, void *)
{
    int signo = ctx ? ctx->signo : 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            break;
        if (status == 0xffff || (status & 0xff) == 0x7f)
            continue;
        if (sshd_backup_client_session_release(pid) == 0)
            sshd_backup_session_count_dec("SIG HANDLER");
        if (WIFEXITED(status))
            ssh_tracep<SSH_TP(2, 2, 0x008, 3, 0)>(ssh_trace_event_buf, pid, WEXITSTATUS(status));
        else
            ssh_tracep<SSH_TP(2, 2, 0x009, 3, 0)>(ssh_trace_event_buf, pid, WTERMSIG(status));
    }
    switch (signo) {
    case SIGHUP:
    case SIGINT:
    case SIGQUIT:
    case SIGUSR1:
    case SIGUSR2:
    case SIGTERM:
        sshd_backup_main_cleanup(signo);
        break;
    default:
        break;
    }
    return 0;
}

// SIGUSR2: ends the running session, removes the table and restarts. The
// pid comes from shared memory, so it is signalled only while the block is
// in use and the pid is a child of this very process: never 0 (our own
// process group), never a stranger that reused a released pid.
void clear_incoming_sessions()
{
    ssh_shmem_block_t *blk = sshd_backup_shmem_block();
    int pid = blk ? static_cast<int>(blk->pid) : 0;
    bool ours = blk && blk->type == SSH_BLOCK_IN_USE && pid > 0 && sshd_backup_is_own_child(pid);
    if (ours) {
        int rc = kill(pid, SIGTERM);
        int e = errno;
        if (rc != 0 && e == ESRCH) {
            SSH_LOG(backupsshd, err_general, "Failed to kill all the incoming ssh sessions");
            return;
        }
        if (rc != 0 || kill(pid, 0) == 0) {
            if (kill(pid, SIGKILL) != 0) {
                if (errno != ESRCH)
                    SSH_LOG(backupsshd, err_errno, "Kill all incoming sessions - Failed to send signal",
                            strerror(errno));
                SSH_LOG(backupsshd, err_general, "Failed to kill all the incoming ssh sessions");
                return;
            }
        }
    }
    _shm_unlink(SSH_BACKUP_SHMEM_NAME);
    SSH_LOG(backupsshd, info_general, "Successfully cleared all incoming sessions. Restarting ssh server");
    printf("Successfully cleared all incoming sessions. Restarting ssh server\n");
    fflush(stdout);
    sysmgr_restart_self();
}

}  // namespace

void sshd_backup_exit(int code)
{
    fflush(stdout);
    exit(code);
}

void sshd_backup_main_cleanup(int code)
{
    ssh_tracep<SSH_TP(3, 1, 0x009, 2, 0)>(ssh_trace_event_buf, static_cast<int64_t>(code));
    sshd_backup_service *svc = sshd_backup_find_service(SSHD_BACKUP_SERVICE);
    if (svc)
        sshd_backup_del_service(svc);
    switch (code) {
    case SIGUSR2:
        clear_incoming_sessions();
        return;
    case SIGTERM:
        sysmgr_restart_self();
        return;
    case SIGUSR1:
        sysmgr_proc_exiting();
        sshd_backup_exit(0);
    default:
        sshd_backup_exit(code);
    }
}

int sshd_backup_stderr_handler(event_context_t *, void *)
{
    int rc = sysmgr_stderr_reopen();
    if (rc != 0)
        ssh_tracep<SSH_TP(2, 1, 0x071, 2, 0)>(ssh_trace_error_buf, static_cast<uint32_t>(rc));
    rc = event_file_attach(sshd_backup_evm, 2, EVENT_FILE_DISCONNECT, sshd_backup_stderr_handler, nullptr);
    if (rc != 0)
        SSH_LOG(backupsshd, err_errno, "event_file_attach for stderr failed ", strerror(rc));
    return 0;
}

namespace {
const char kUsage[] =
    "usage: ossery [-debug PORT]\n"
    "  backup SSH server: serves the port and VRF configured under /cfg/gl/crypto/ssh/sshd_backup/\n"
    "  (item portnvrf, a port from 11000 to 15000 and a VRF name; another port is refused);\n"
    "  -debug PORT behaves as no argument\n";
}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && plat_is_help_option(argv[1]))
        return plat_usage_help(kUsage);
    sshd_backup_trace_init();
    sshd_backup_service_queue = nullptr;

    if (argc != 1 && argc != 3) {
        char text[64];
        snprintf(text, sizeof(text), "Invalid number of arguments %d", argc);
        SSH_LOG(backupsshd, err_general, text);
        plat_usage_error("ossery", argc > 1 && argv[1][0] == '-' ? argv[1] : nullptr, kUsage);
        sshd_backup_main_cleanup(-3);
    }
    if (argc == 3 && strcmp(argv[1], "-debug") != 0) {
        SSH_LOG(backupsshd, err_general, "Correct usage : sshd -debug <port_no>");
        plat_usage_error("ossery", argv[1][0] == '-' ? argv[1] : nullptr, kUsage);
        sshd_backup_main_cleanup(-4);
    }
    sshd_backup_cfg.timeout = 30;
    sshd_backup_cfg.tos = 64;
    sshd_backup_cfg.rekey_time = 3600;
    sshd_backup_cfg.rekey_volume = 1073741824ull;

    sshd_backup_evm = event_manager_create(SSHD_BACKUP_CHANNEL, 0, 3, 0);
    if (!sshd_backup_evm) {
        SSH_LOG(backupsshd, err_errno, "Failed to create event manager", strerror(errno));
        sshd_backup_main_cleanup(-6);
    }
    int role = 0;
    if (sysmgr_get_proc_role(&role) != 0 || role != SYSMGR_ROLE_ACTIVE) {
        sysmgr_proc_ready();
        if (sysmgr_block_until_primary_evm(sshd_backup_evm) != 0) {
            SSH_LOG(backupsshd, err_general, "Failed to block on sysmgr until active");
            sshd_backup_main_cleanup(-15);
        }
    }
    int rc = sysmgr_get_respawn_count(&sshd_backup_respawn_count);
    if (rc != 0) {
        SSH_LOG(backupsshd, err_errno, "Failed to get respawn count", strerror(rc));
        sshd_backup_main_cleanup(-16);
    }
    ssh_tracep<SSH_TP(2, 2, 0x001, 2, 0)>(ssh_trace_event_buf, sshd_backup_respawn_count);

    if (sshd_backup_shmem_init(sshd_backup_evm) != 0) {
        SSH_LOG(backupsshd, err_general, "Failed to create shmem");
        sshd_backup_main_cleanup(-18);
    }
    if (ssh_debug_init(sshd_backup_evm) != 0) {
        SSH_LOG(backupsshd, err_general, "Failed to initiate debug event");
        sshd_backup_main_cleanup(-7);
    }

    static const struct {
        int signo;
        const char *add_err, *attach_err;
    } kSignals[] = {{SIGCHLD, "ERROR:sigaddset() failed for SIGCHLD", "ERROR:Thread exiting, Failed to attach signal handler for SIGCHLD"},
                    {SIGTERM, "ERROR:sigaddset() failedfor SIGTERM", "ERROR:Thread exiting, Failed to attach signal handler for SIGTERM"},
                    {SIGUSR1, "ERROR:sigaddset() failedfor SIGUSR1", "ERROR:Thread exiting, Failed to attach signal handler for SIGUSR1"},
                    {SIGUSR2, "ERROR:sigaddset() failedfor SIGUSR2", "ERROR:Thread exiting, Failed to attach signal handler for SIGUSR2"},
                    {SIGINT, "ERROR:sigaddset() failed for SIGINT", "ERROR:Thread exiting, Failed to attach signal handler for SIGINT"},
                    {SIGHUP, "ERROR:sigaddset() failed for SIGHUP", "ERROR:Thread exiting, Failed to attach signal handler for SIGHUP"},
                    {SIGQUIT, "ERROR:sigaddset() failed for SIGQUIT", "ERROR:Thread exiting, Failed to attach signal handler for SIGQUIT"},
                    {SIGPIPE, "ERROR:sigaddset() failed for SIGPIPE", "ERROR:Thread exiting, Failed to attach signal handler for SIGPIPE"}};
    sigset_t set;
    if (sigemptyset(&set) != 0)
        SSH_LOG(backupsshd, err_errno, "ERROR:sigemptyset() failed", strerror(errno));
    for (const auto &s : kSignals)
        if (sigaddset(&set, s.signo) != 0)
            SSH_LOG(backupsshd, err_errno, s.add_err, strerror(errno));
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        SSH_LOG(backupsshd, err_errno, "ERROR:sigprocmask() failed", strerror(errno));
    for (const auto &s : kSignals) {
        rc = event_signal_attach(sshd_backup_evm, s.signo, sshd_backup_signal_handler, nullptr);
        if (rc != 0) {
            SSH_LOG(backupsshd, err_general, s.attach_err);
            ssh_tracep<SSH_TP(2, 1, 0x084, 3, 0)>(ssh_trace_error_buf, s.signo, rc);
            pthread_exit(nullptr);
        }
    }

    {
        std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
        if (sshd_backup_register_with_welk(sshd_backup_evm) != 0) {
            SSH_LOG(backupsshd, err_general, "Failed to initiate WELK");
            sshd_backup_main_cleanup(-17);
        }
    }
    if (sshd_backup_dravo_init(sshd_backup_evm) != 0)
        sshd_backup_main_cleanup(-8);

    for (auto &p : sshd_backup_std_paths)
        snprintf(p, sizeof(p), "%s", "/dev/null");
    vesk_openlog("BACKUPSSHD_", 0x13, 24);

    sysmgr_proc_ready();
    for (;;) {
        event_context_t ctx;
        memset(&ctx, 0, sizeof(ctx));
        ctx.evm = sshd_backup_evm;
        if (event_block(&ctx) == -1) {
            if (errno == ESHUTDOWN)
                sshd_backup_main_cleanup(-6);
            continue;
        }
        std::lock_guard<std::recursive_mutex> g(sshd_backup_loop_lock);
        vesk_event_dispatch(&ctx);
    }
}
