// The backup SSH server's accept and the handling of each connection it
// takes: the input is a run of steps against one server kept across runs,
// its listener a real socket on the loopback. Each byte is a step: a client
// that connects (and may close at once, or send a first line), the
// listener's event with or without a connection waiting, and a session's
// end or start in the session table. The session program is not there, so
// a connection that passes the limits ends in the refused start.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "ssh_shmem.h"
#include "sshd_backup.h"

// What the server's program defines: its loop's lock, settings, event
// manager and exit.
std::recursive_mutex sshd_backup_loop_lock;
sshd_backup_settings sshd_backup_cfg = {30, 64, 3600, 1073741824ull, "aes128-ctr"};
event_mgr_t *sshd_backup_evm;
char sshd_backup_std_paths[3][256] = {"/dev/null", "/dev/null", "/dev/null"};
void sshd_backup_main_cleanup(int) {}
int sshd_backup_stderr_handler(event_context_t *, void *) { return 0; }

namespace {

sshd_backup_service g_svc{};
sockaddr_in g_addr{};
int g_listener = -1;

bool set_up()
{
    if (sshd_backup_shmem_init(nullptr) != 0)
        return false;
    g_listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    g_addr.sin_family = AF_INET;
    g_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof g_addr;
    if (g_listener < 0 || bind(g_listener, reinterpret_cast<sockaddr *>(&g_addr), sizeof g_addr) != 0 ||
        listen(g_listener, 64) != 0 || getsockname(g_listener, reinterpret_cast<sockaddr *>(&g_addr), &l) != 0)
        return false;
    g_svc.type = SSHD_BACKUP_SERVICE;
    g_svc.port = ntohs(g_addr.sin_port);
    g_svc.sock_v4 = g_listener;
    g_svc.sock_v6 = -1;
    g_svc.listening = 1;
    sshd_backup_service_queue = &g_svc;
    return true;
}

int client()
{
    int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr *>(&g_addr), sizeof g_addr) != 0) {
        close(c);
        return -1;
    }
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = set_up();
    if (!ready)
        return 0;
    std::vector<int> clients;
    for (size_t i = 0; i < size && i < 64; i++) {
        uint8_t op = data[i];
        int32_t slot = (op & 0x10) ? -1 : g_listener;
        switch (op & 7) {
        case 0:
        case 1:
            if (int c = client(); c >= 0)
                clients.push_back(c);
            break;
        case 2:
            if (int c = client(); c >= 0)
                close(c);  // gone before it is taken
            break;
        case 3:
            if (int c = client(); c >= 0) {
                (void)!write(c, "SSH-1.5-x\n", 10);
                clients.push_back(c);
            }
            break;
        case 4:
        case 5:
            sshd_backup_conn_handler(nullptr, &slot);
            break;
        case 6:
            if (ssh_shmem_hdr_t *h = sshd_backup_shmem_hdr())
                h->session_count = (op >> 5) & 1;
            break;
        default:
            sshd_backup_conn_handler(nullptr, nullptr);
            break;
        }
    }
    // What is left waiting is taken and the clients go: the next run starts
    // from an empty queue and no session.
    for (int k = 0; k < 64; k++) {
        int c = accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            break;
        close(c);
    }
    for (int c : clients)
        close(c);
    if (ssh_shmem_hdr_t *h = sshd_backup_shmem_hdr())
        h->session_count = 0;
    return 0;
}
