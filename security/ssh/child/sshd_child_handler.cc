// Stand-in for the outside SSH session program: it reports what it was
// given (argument vector, descriptors) back over the connection on
// descriptor 3, fills its session block, publishes a server session record
// under "/oper/crypto-ssh/gl/server/", and ends when the peer closes,
// removing the record.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravo_tuple.h"
#include "plat_io.h"
#include "plat_root.h"
#include "ssh_oper.h"
#include "ssh_shmem.h"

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

}  // namespace

int main(int argc, char **argv)
{
    const int conn = 3;
    // A test that only needs sessions to come and go quickly leaves this
    // marker: the program then ends at once.
    char quick[PLAT_PATH_MAX];
    if (plat_path("/pkg/etc/sshd_child_handler.quick", quick, sizeof(quick)) == 0 && access(quick, F_OK) == 0) {
        send_all(conn, "quick\n");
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
