// Stand-in for the outside SSH session program. It does the server's
// version exchange on the connection (descriptor 3); a protocol-1 client
// gets the protocol-1 session program, started by absolute path with the
// connection on descriptor 0, while this process publishes the session's
// record under "/oper/crypto-ssh/gl/server/" from the session block and
// removes it when the session ends. Protocol 2 is not served by this
// stand-in. In report mode (a marker file) it instead reports what it was
// given (argument vector, descriptors) back over the connection.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravo_tuple.h"
#include "plat_io.h"
#include "plat_root.h"
#include "plat_usage.h"
#include "ssh_oper.h"
#include "ssh_shmem.h"
#include "spawn_plat.h"

namespace {

void send_all(int fd, const std::string &s) { plat_write_all(fd, s.data(), s.size()); }

std::string describe_fd(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return "closed";
    if (S_ISSOCK(st.st_mode))
        return "socket";
    if (S_ISCHR(st.st_mode))
        return "char";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    return "file";
}

volatile sig_atomic_t g_stop;
void on_stop(int) { g_stop = 1; }

// Reads the client's version line (at most 255 bytes, up to a line feed).
bool read_line(int fd, std::string *line)
{
    char ch;
    while (line->size() < 255) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return false;
        ssize_t n = read(fd, &ch, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (ch == '\n')
            return true;
        line->push_back(ch);
    }
    return false;
}

void publish(dravo_conn_t srv, const std::string &item, const ssh_shmem_block_t *blk, pid_t pid)
{
    if (!srv)
        return;
    char user[64], peer[256], tty[64];
    snprintf(user, sizeof(user), "%s", blk ? blk->user : "");
    snprintf(peer, sizeof(peer), "%s", blk ? blk->peer : "");
    snprintf(tty, sizeof(tty), "%s", blk ? blk->tty[0] : "");
    void *buf = nullptr;
    uint32_t len = 0;
    int32_t state = blk ? static_cast<int32_t>(blk->session_state) : 0;
    if (tuple_pack(&buf, &len, SSH_SERVER_SESSION_FMT, tty, static_cast<int32_t>(pid), state, 1, 0, user, peer,
                   "password", 1, "ssh-1", static_cast<int64_t>(0), static_cast<int64_t>(0)) == 0)
        dravo_item_set(srv, item.c_str(), DRAVO_ITEM_DATATYPE_TUPLE, buf, len, 1);
    free(buf);
}

// Protocol 1: hands the connection to sessard and mirrors its session
// block into the session record until it ends.
int serve_protocol1(int conn, int index)
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/pkg/bin/sessard", path, sizeof(path)) != 0)
        return 1;
    std::string a_index = std::to_string(index);
    char *av[] = {const_cast<char *>("sessard"), const_cast<char *>("0"), a_index.data(), const_cast<char *>("2"),
                  nullptr};
    int fd_map[3] = {conn, 1, 2};
    struct inheritance inh;
    memset(&inh, 0, sizeof(inh));
    inh.flags = SPAWN_SETSIGMASK;
    sigemptyset(&inh.sigmask);
    pid_t pid = spawnp(path, 3, fd_map, &inh, av, nullptr);
    close(conn);
    if (pid <= 0) {
        fprintf(stderr, "sshd_child_handler: cannot start %s: %s\n", path, strerror(errno));
        return 1;
    }
    ssh_shmem_table_kind = SSH_TABLE_BACKUP;
    ssh_shmem_block_t *blk = nullptr;
    if (ssh_shmem_session_attach(index, &blk) != 0)
        blk = nullptr;
    ssh_oper_bind();
    dravo_conn_t srv = ssh_oper_server_conn();
    std::string item = "session_" + std::to_string(pid);
    uint32_t last = ~0u;
    int st = 0;
    for (;;) {
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (g_stop) {
            kill(pid, SIGTERM);
            g_stop = 0;
        }
        uint32_t now = blk ? blk->session_state : 0;
        if (now != last) {
            publish(srv, item, blk, pid);
            last = now;
        }
        usleep(50000);
    }
    if (srv)
        dravo_item_delete(srv, item.c_str(), 0);
    ssh_oper_unbind();
    return 0;
}

}  // namespace

const char kUsage[] =
    "usage: sshd_child_handler 3 TYPE PORT FAMILY SEQ INDEX TIMEOUT ... (39 session settings)\n"
    "  SSH session program (stand-in) that the backup SSH server starts for each connection,\n"
    "  the connection on descriptor 3\n";

int main(int argc, char **argv)
{
    if (int rc = plat_usage_check(argc, argv, "sshd_child_handler", kUsage); rc >= 0)
        return rc;
    const int conn = 3;
    signal(SIGPIPE, SIG_IGN);
    // A test that only needs sessions to come and go quickly leaves this
    // marker: the program then ends at once.
    char quick[PLAT_PATH_MAX];
    if (plat_path("/pkg/etc/sshd_child_handler.quick", quick, sizeof(quick)) == 0 && access(quick, F_OK) == 0) {
        send_all(conn, "quick\n");
        return 0;
    }
    char report_mark[PLAT_PATH_MAX];
    bool report_mode = plat_path("/pkg/etc/sshd_child_handler.report", report_mark, sizeof(report_mark)) == 0 &&
                  access(report_mark, F_OK) == 0;
    if (!report_mode) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = on_stop;
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        send_all(conn, "SSH-1.5-Zorvane-2.0\n");
        std::string line;
        if (!read_line(conn, &line))
            return 0;
        if (line.compare(0, 6, "SSH-1.") == 0)
            return serve_protocol1(conn, argc > 6 ? atoi(argv[6]) : -1);
        send_all(conn, "Protocol major version mismatch.\n");
        fprintf(stderr, "sshd_child_handler: stand-in serves protocol 1 only\n");
        return 0;
    }
    std::string report = "argc " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; i++)
        report += "arg " + std::to_string(i) + " [" + argv[i] + "]\n";
    for (int fd = 0; fd < 8; fd++)
        report += "fd " + std::to_string(fd) + " " + describe_fd(fd) + "\n";

    // The session block named by argument 6, in the backup table.
    ssh_shmem_table_kind = SSH_TABLE_BACKUP;
    ssh_shmem_block_t *blk = nullptr;
    int index = argc > 6 ? atoi(argv[6]) : -1;
    int arc = ssh_shmem_session_attach(index, &blk);
    report += "attach " + std::to_string(arc) + "\n";
    if (blk)
        update_sshd_session_details(blk, 1, 0, "vty0", 0, 1, 1, 1, "stand-in", "none", 1, getpid(), "peer", 0, 0,
                                    0);

    std::string item = "session_" + std::to_string(getpid());
    zumet brc = ssh_oper_bind();
    dravo_conn_t srv = ssh_oper_server_conn();
    if (srv) {
        void *buf = nullptr;
        uint32_t len = 0;
        if (tuple_pack(&buf, &len, SSH_SERVER_SESSION_FMT, "vty0", static_cast<int32_t>(getpid()), 0, 0, 0,
                       "stand-in", "peer", "none", 1, "backup", static_cast<int64_t>(0), static_cast<int64_t>(0)) == 0)
            brc = dravo_item_set(srv, item.c_str(), DRAVO_ITEM_DATATYPE_TUPLE, buf, len, 1);
        free(buf);
    }
    report += "record " + std::to_string(brc) + "\n";
    report += "end\n";
    send_all(conn, report);

    char b[256];
    for (;;) {
        ssize_t n = read(conn, b, sizeof(b));
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    if (srv)
        dravo_item_delete(srv, item.c_str(), 0);
    ssh_oper_unbind();
    return 0;
}
