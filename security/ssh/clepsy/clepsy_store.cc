// The client's records in the data store, its known host keys, and the
// source-address binding.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "backupdb_io.h"
#include "clepsy.h"
#include "dravo.h"
#include "dravo_tuple.h"
#include "getline_plat.h"
#include "ifaddr_plat.h"
#include "plat_root.h"
#include "platform_node.h"
#include "ssh_msg.h"
#include "ssh_trace_points.h"
#include "ssh_oper.h"

namespace {

const char *const kCfgRoot = "/cfg/gl/crypto/ssh/client/";
const char *const kOperRoot = "/oper/crypto-ssh/client/";

dravo_conn_t g_rec_conn;
bool g_have_node;
uint32_t g_node;
char g_start[24];

// A data-store path component for a host text (addresses and names keep
// their form; reserved characters are escaped).
std::string host_component(const char *host)
{
    char *enc = nullptr;
    uint32_t len = 0;
    std::string out;
    if (dravo_string_encode(host, &enc, &len) == 0 && enc) {
        out = enc;
        free(enc);
    }
    return out;
}

bool file_path(const char *value, char *out, size_t n)
{
    // "/" + the configured value, at most 79 characters, under the runtime root.
    if (!value || !*value || strlen(value) > 79 || strstr(value, ".."))
        return false;
    std::string p = std::string("/") + value;
    return plat_path(p.c_str(), out, n) == 0;
}

// Asks on the user's terminal; true for yes.
bool ask_user()
{
    int t = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (t < 0) {
        SSH_LOG(sshd, err_errno, "Failed to open /dev/tty", strerror(errno));
        return false;
    }
    int s0 = dup(0), s1 = dup(1);
    if (s0 < 0 || s1 < 0 || dup2(t, 0) < 0 || dup2(t, 1) < 0) {
        SSH_LOG(sshd, err_errno, "dup failed", strerror(errno));
        if (s0 >= 0)
            close(s0);
        if (s1 >= 0)
            close(s1);
        close(t);
        return false;
    }
    static const char kUnknown[] = "\n Host key not found from the list of known hosts.";
    (void)!write(2, kUnknown, sizeof(kUnknown) - 1);
    bool yes = false;
    if (getline_init() != 0)
        SSH_LOG(sshd, err_errno, "getline_init failed", strerror(errno));
    else
        yes = yes_or_no("\n Are you sure you want to continue connecting", 0) == 1;
    dup2(s0, 0);
    dup2(s1, 1);
    close(s0);
    close(s1);
    close(t);
    return yes;
}

enum class Known { Match, Changed, Unknown, Error };

Known lookup(dravo_conn_t oper, const std::string &dir, const uint8_t fp[20], const char *key_name)
{
    uint32_t count = 0;
    dravo_datalist_t l = nullptr;
    zumet rc = dravo_datalist(oper, dir.c_str(), nullptr, &count, &l, 0);
    if (rc == DRAVO_ERR_NOT_FOUND)
        return Known::Unknown;
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_datalist, " VRFY HST PUBKEY", dravo_strerror(rc));
        return Known::Error;
    }
    Known k = Known::Unknown;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(l, &name, &type, &data, &len, &word) == 0) {
        if (strcmp(name, key_name) != 0)
            continue;
        k = len == 20 && memcmp(data, fp, 20) == 0 ? Known::Match : Known::Changed;
        break;
    }
    dravo_datalist_free(l);
    return k;
}

// The interface manager's state 3 is up.
bool check_interface_up(uint32_t ifh)
{
    uint32_t state = 0;
    zumet rc = imc_state_query(ifh, &state);
    if (rc != 0) {
        clepsy_debug("%s: rc: %s", "check_interface_up", ifaddr_strerror(rc));
        return false;
    }
    return state == IM_STATE_UP;
}

}  // namespace

dravo_conn_t ssh_client_cfg_bind()
{
    dravo_conn_t cfg = nullptr;
    zumet rc = _dravo_bind(&cfg, kCfgRoot, DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        clepsy_debug("Dravo bind to path :%s failed [rc:%s]", kCfgRoot, dravo_strerror(rc));
        clepsy_debug("Dravo bind to path %s failed [rc:%s]", kCfgRoot, dravo_strerror(rc));
        return nullptr;
    }
    return cfg;
}

int clepsy_record(int op)
{
    return ssh_client_session_record(g_c.cipher, static_cast<int>(g_c.conn.state), g_c.user, getpid(), g_c.host, op);
}

int ssh_client_session_record(int cipher, int state, const char *user, pid_t pid, const char *host, int op)
{
    if (op != CLEPSY_REC_ADD && op != CLEPSY_REC_UPDATE && op != CLEPSY_REC_DELETE)
        return -1;
    if (!g_have_node) {
        if (platform_get_my_nodeid(&g_node) != 0) {
            SSH_LOG(sshd, info_general, "Failed to get the Nodeid");
            return -1;
        }
        g_have_node = true;
    }
    if (!g_rec_conn) {
        zumet rc = ssh_dravo_bind_node(&g_rec_conn, SSH_OPER_CLIENT_ROOT, DRAVO_BIND_OPTION_OPER);
        if (rc != 0) {
            SSH_LOG(sshd, err_dravo_bind, "ADDREM SSH CLNT OPER BASE", dravo_strerror(rc));
            ssh_tracep<SSH_TP(4, 2, 0x006, 2, 0)>(ssh_trace_error_buf, rc);
            g_rec_conn = nullptr;
            return -1;
        }
    }
    if (op == CLEPSY_REC_ADD) {
        // The lowest free session number from 1 up.
        uint32_t count = 0;
        dravo_list_t l = nullptr;
        zumet rc = dravo_list(g_rec_conn, "", nullptr, &count, &l, 0);
        if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
            SSH_LOG(sshd, err_dravo_datalist, "ADDREM CLNT", dravo_strerror(rc));
            ssh_tracep<SSH_TP(4, 2, 0x007, 2, 0)>(ssh_trace_error_buf, rc);
            return -1;
        }
        int no = 1;
        for (bool again = true; again;) {
            again = false;
            if (rc == 0) {
                dravo_list_start(l);
                const char *name;
                int32_t type;
                uint32_t nl;
                while (dravo_list_next(l, &name, &type, &nl) == 0)
                    if (atoi(name) == no) {
                        no++;
                        again = true;
                        break;
                    }
            }
        }
        if (rc == 0)
            dravo_list_free(l);
        g_c.session_no = no;
        snprintf(g_start, sizeof(g_start), "%ld", static_cast<long>(time(nullptr)));
    }
    if (g_c.session_no < 1)
        return -1;
    char item[16];
    snprintf(item, sizeof(item), "%d", g_c.session_no);
    if (op == CLEPSY_REC_DELETE) {
        zumet rc = dravo_item_delete(g_rec_conn, item, 0);
        if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
            SSH_LOG(sshd, err_dravo_delete, "ADDREM", dravo_strerror(rc));
            ssh_tracep<SSH_TP(4, 2, 0x008, 2, 0)>(ssh_trace_error_buf, rc);
        }
        _dravo_unbind(g_rec_conn);
        g_rec_conn = nullptr;
        return g_c.session_no;
    }
    void *buf = nullptr;
    uint32_t len = 0;
    char u[64], h[256];
    snprintf(u, sizeof(u), "%s", user ? user : "");
    snprintf(h, sizeof(h), "%s", host ? host : "");
    if (tuple_pack(&buf, &len, SSH_CLIENT_SESSION_FMT, static_cast<int32_t>(pid), static_cast<int32_t>(cipher),
                   static_cast<int32_t>(state), static_cast<int32_t>(g_node), u, h, "ssh-1", 22, g_start,
                   static_cast<int64_t>(0), static_cast<int64_t>(0)) != 0) {
        SSH_LOG(sshd, err_dravo_pack, "ADDREM CLNT INFO", "");
        return -1;
    }
    zumet rc = dravo_item_set(g_rec_conn, item, DRAVO_ITEM_DATATYPE_TUPLE, buf, len, op == CLEPSY_REC_ADD ? 1 : 0);
    free(buf);
    if (rc != 0 && !(op == CLEPSY_REC_UPDATE && rc == DRAVO_ERR_NOT_FOUND)) {
        SSH_LOG(sshd, err_dravo_set, "ADDREM CLNT INFO", dravo_strerror(rc));
        return -1;
    }
    return g_c.session_no;
}

void ssh_client_exec_record_delete()
{
    dravo_conn_t c = nullptr;
    zumet rc = _dravo_bind(&c, "/oper/exec/gl/", DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "EXEC CLEANUP ECEC BASE", dravo_strerror(rc));
        return;
    }
    char item[64];
    snprintf(item, sizeof(item), "%d/ssh/%d/conn", static_cast<int>(getppid()), static_cast<int>(getpid()));
    rc = dravo_item_delete(c, item, 0);
    if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND)
        SSH_LOG(sshd, err_dravo_delete, "CLEANUP", dravo_strerror(rc));
    _dravo_unbind(c);
}

int ssh_client_known_host_check(const uint8_t fp[20], const char *host, const char *key_name)
{
    // Without a configured known-hosts file no key can be checked: refuse.
    dravo_conn_t cfg = nullptr;
    zumet rc = _dravo_bind(&cfg, kCfgRoot, DRAVO_BIND_OPTION_DEFAULT);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "VRFY HST PUBKEY SSH CLNT CFG BASE", dravo_strerror(rc));
        ssh_tracep<SSH_TP(4, 2, 0x001, 2, 0)>(ssh_trace_error_buf, rc);
        return 0;
    }
    int32_t type = DRAVO_ITEM_DATATYPE_STRING;
    void *val = nullptr;
    uint32_t vlen = 0;
    rc = dravo_item_get(cfg, "host_pubkey", &type, &val, &vlen, 0);
    _dravo_unbind(cfg);
    char path[PLAT_PATH_MAX];
    std::string value = rc == 0 && val ? std::string(static_cast<char *>(val), strnlen(static_cast<char *>(val), vlen)) : "";
    free(val);
    if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
        SSH_LOG(sshd, err_dravo_get, "VRFY HOST PUBKEY", dravo_strerror(rc));
        ssh_tracep<SSH_TP(4, 2, 0x002, 2, 0)>(ssh_trace_error_buf, rc);
    }
    if (value.empty() || !file_path(value.c_str(), path, sizeof(path))) {
        SSH_LOG(sshd, err_general, "No known-hosts file configured (host_pubkey): host key not verified, refused");
        return 0;
    }
    dravo_conn_t oper = nullptr;
    rc = _dravo_bind(&oper, kOperRoot, DRAVO_BIND_OPTION_OPER);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_bind, "VRFY HST PUBKEY SSH CLNT OPER BASE", dravo_strerror(rc));
        ssh_tracep<SSH_TP(4, 2, 0x006, 2, 0)>(ssh_trace_error_buf, rc);
        return 0;
    }
    std::string hc = host_component(host);
    std::string dir = "host_pubkey/" + hc + "/";
    uint32_t count = 0;
    dravo_list_t l = nullptr;
    rc = dravo_list(oper, "host_pubkey/", nullptr, &count, &l, 0);
    if (rc == 0)
        dravo_list_free(l);
    if (rc == DRAVO_ERR_NOT_FOUND || (rc == 0 && count == 0)) {
        // Nothing in the store yet: load the known-hosts file when it has keys.
        FILE *f = fopen(path, "re");
        if (f) {
            if (fseek(f, 0, SEEK_END) != 0) {
                char t[PLAT_PATH_MAX + 128];
                snprintf(t, sizeof(t), "ERROR: Failed to seek the end of file: %s, error:%s", path, strerror(errno));
                SSH_LOG(sshd, err_general, t);
                fclose(f);
                _dravo_unbind(oper);
                return 0;
            }
            long size = ftell(f);
            const char *fail = size < 0                      ? "ERROR: Failed to get file offset, file:%s, error:%s"
                               : fseek(f, 0, SEEK_SET) != 0 ? "ERROR: Failed to seek the start of file: %s, error:%s"
                                                            : nullptr;
            if (fail) {
                char t[PLAT_PATH_MAX + 128];
                snprintf(t, sizeof(t), fail, path, strerror(errno));
                SSH_LOG(sshd, err_general, t);
                fclose(f);
                _dravo_unbind(oper);
                return 0;
            }
            if (size > 0 && backupdb_io_restore_subtree(oper, "host_pubkey/", f) != 0) {
                SSH_LOG(sshd, err_errno, "Failed to restore subtree ", path);
                fclose(f);
                _dravo_unbind(oper);
                return 0;
            }
            // What the file held is in the store now, or nothing was there.
            if (size > 0) {
                rc = dravo_list(oper, "host_pubkey/", nullptr, &count, &l, 0);
                if (rc == 0)
                    dravo_list_free(l);
                if (rc != 0 && rc != DRAVO_ERR_NOT_FOUND) {
                    SSH_LOG(sshd, err_dravo_datalist, "HST PUBKEY-ASSOCAITION", dravo_strerror(rc));
                    fclose(f);
                    _dravo_unbind(oper);
                    return 0;
                }
            }
            fclose(f);
        }
    } else if (rc != 0) {
        SSH_LOG(sshd, err_dravo_datalist, " HST_PUBKEY", dravo_strerror(rc));
        _dravo_unbind(oper);
        return 0;
    }
    Known k = hc.empty() ? Known::Error : lookup(oper, dir, fp, key_name);
    if (k == Known::Match) {
        _dravo_unbind(oper);
        return 1;
    }
    if (k == Known::Changed) {
        static const char kChanged[] =
            "\n WARNING: the host key of this server has CHANGED since it was stored.\n"
            " Someone may be intercepting the connection. Connection refused.\n";
        (void)!write(2, kChanged, sizeof(kChanged) - 1);
        SSH_LOG(sshd, err_general, (std::string("Host key of ") + host + " has changed: refused").c_str());
        _dravo_unbind(oper);
        return 0;
    }
    if (k == Known::Error || !ask_user()) {
        _dravo_unbind(oper);
        return 0;
    }
    std::string item = dir + key_name;
    rc = dravo_item_set(oper, item.c_str(), DRAVO_ITEM_DATATYPE_RAW, fp, 20, 1);
    if (rc != 0) {
        SSH_LOG(sshd, err_dravo_set, "VRFY HST PUBKEY", dravo_strerror(rc));
        _dravo_unbind(oper);
        return 0;
    }
    plat_mkdirs_for(path);
    std::string tmp = std::string(path) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
        SSH_LOG(sshd, err_errno, "Failed to open ", path);
        if (fd >= 0)
            close(fd);
        _dravo_unbind(oper);
        return 0;
    }
    rc = backupdb_io_save_subtree(oper, "host_pubkey/", f);
    bool ok = fclose(f) == 0 && rc == 0 && rename(tmp.c_str(), path) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        SSH_LOG(sshd, err_errno, "Failed to save subtree ", path);
        _dravo_unbind(oper);
        return 0;
    }
    char dev[64];
    if (rdsfs_get_devicename(dev, sizeof(dev)) == 0 && dev[0])
        clepsy_debug("dravo_file_save failed,");  // no item-list file on this platform
    _dravo_unbind(oper);
    return 1;
}

namespace {

// A link-local peer is reached from the interface's link-local address: the
// interface manager names it, the socket sends from it on that interface.
int bind_link_local(int sock, uint32_t ifh, sockaddr_in6 *peer)
{
    const char *fn = "bind_src_addr";
    if (imc_control_server_bind() != 0) {
        clepsy_debug("%s: Failed to bind to IM", fn);
        return -1;
    }
    iparm_al_t *al = nullptr;
    if (iparm_al_c_init(&al) != 0) {
        clepsy_debug("%s: iparm init failed", fn);
        return -1;
    }
    uint8_t tlv[IPARM_TLV_SIZE];
    uint32_t len = sizeof tlv;
    sockaddr_in6 src{};
    src.sin6_family = AF_INET6;
    zumet rc = imc_attr_query(ifh, IMC_ATTR_IPV6_LINKLOCAL, tlv, &len);
    if (rc == 0)
        rc = iparm_al_c_lltlv2addr(al, tlv, len, &src.sin6_addr);
    iparm_al_c_free(al);
    if (rc != 0) {
        clepsy_debug("%s: Invalid address argument", fn);
        return -1;
    }
    in6_pktinfo pi{};
    pi.ipi6_addr = src.sin6_addr;
    pi.ipi6_ifindex = ifh;
    if (setsockopt(sock, IPPROTO_IPV6, IPV6_PKTINFO, &pi, sizeof pi) != 0)
        clepsy_debug("Failed to set setsockopt IPV6_PKTINFO: %s(0x%x) ", strerror(errno), static_cast<unsigned>(errno));
    src.sin6_scope_id = ifh;
    peer->sin6_scope_id = ifh;
    char txt[INET6_ADDRSTRLEN] = "";
    inet_ntop(AF_INET6, &src.sin6_addr, txt, sizeof txt);
    clepsy_debug("Use src address %s", txt);
    int b = bind(sock, reinterpret_cast<sockaddr *>(&src), sizeof src);
    if (b != 0)
        clepsy_debug("%s: bind failed %s", fn, strerror(errno));
    return b;
}

}  // namespace

int bind_src_addr(void *evm, int sock, const char *ifname, int family, sockaddr_in6 *ll_peer)
{
    (void)evm;
    std::string name;
    if (ifname) {
        name = ifname;
    } else {
        dravo_conn_t cfg = ssh_client_cfg_bind();
        if (!cfg)
            ssh_cleanup(0);
        int32_t type = DRAVO_ITEM_DATATYPE_STRING;
        void *val = nullptr;
        uint32_t vlen = 0;
        if (dravo_item_get(cfg, "source", &type, &val, &vlen, 0) == 0 && val)
            name.assign(static_cast<char *>(val), strnlen(static_cast<char *>(val), vlen));
        free(val);
        _dravo_unbind(cfg);
        if (name.empty())
            return 0;
    }
    const char *fn = "get_src_address";
    if (family != 2 && family != 10) {
        clepsy_debug("%s: Invalid addr family", fn);
        return -1;
    }
    if (name.empty()) {
        clepsy_debug("%s: Invalid source intf", fn);
        return -1;
    }
    uint32_t ifh = 0;
    if (interface_find(name.c_str(), &ifh) != 0) {
        clepsy_debug("%s: interface_find failure", fn);
        return -1;
    }
    if (ll_peer && family == 10) {
        if (!check_interface_up(ifh)) {
            clepsy_debug("%s: interface down", fn);
            return -1;
        }
        return bind_link_local(sock, ifh, ll_peer);
    }
    zumet rc = ip_addr_c_init();
    if (rc != 0) {
        clepsy_debug("%s: ip_addr_c_init failure, %s", fn, ifaddr_strerror(rc));
        return -1;
    }
    sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    socklen_t sl;
    char txt[INET6_ADDRSTRLEN] = "";
    if (family == 2) {
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        rc = ip_addr_c_get_v4_best(ifh, &a->sin_addr);
        inet_ntop(AF_INET, &a->sin_addr, txt, sizeof(txt));
        sl = sizeof(*a);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        rc = ip_addr_c_get_v6_addr(ifh, &a->sin6_addr);
        inet_ntop(AF_INET6, &a->sin6_addr, txt, sizeof(txt));
        sl = sizeof(*a);
        if (rc == 0 && IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr)) {
            ip_addr_c_term();
            clepsy_debug("%s: Invalid v6 address", fn);
            return -1;
        }
    }
    ip_addr_c_term();
    if (rc != 0) {
        clepsy_debug("%s: failed to get src ip address, ERROR: %s(%d)", fn, ifaddr_strerror(rc), static_cast<int>(rc));
        return -1;
    }
    clepsy_debug("Use src address %s", txt);
    if (!check_interface_up(ifh)) {
        clepsy_debug("%s: interface down", fn);
        return -1;
    }
    int b = bind(sock, reinterpret_cast<sockaddr *>(&ss), sl);
    if (b != 0)
        clepsy_debug("%s: bind failed %s", "bind_src_addr", strerror(errno));
    return b;
}
