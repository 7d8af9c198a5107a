#include "secure_ftp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libssh2.h>
#include <libssh2_sftp.h>

#include "plat_root.h"

namespace {

bool g_ready;
std::string g_error;
secure_ftp_attr_t g_attr;

struct Remote {
    std::string user, host, path;
    int port = 22;
};

int fail(int code, const std::string &why)
{
    g_error = why;
    return code;
}

// "sftp://user@host[:port]/path"; the host may be "[v6]".
bool parse_remote(const char *url, Remote *r)
{
    std::string u = url ? url : "";
    const std::string scheme = "sftp://";
    if (u.compare(0, scheme.size(), scheme) != 0)
        return false;
    u = u.substr(scheme.size());
    size_t slash = u.find('/');
    if (slash == std::string::npos)
        return false;
    std::string auth = u.substr(0, slash);
    r->path = u.substr(slash);
    size_t at = auth.rfind('@');
    if (at == std::string::npos || at == 0)
        return false;
    r->user = auth.substr(0, at);
    std::string hp = auth.substr(at + 1);
    std::string port;
    if (!hp.empty() && hp[0] == '[') {
        size_t close = hp.find(']');
        if (close == std::string::npos)
            return false;
        r->host = hp.substr(1, close - 1);
        if (close + 1 < hp.size()) {
            if (hp[close + 1] != ':')
                return false;
            port = hp.substr(close + 2);
        }
    } else {
        size_t colon = hp.find(':');
        r->host = hp.substr(0, colon);
        if (colon != std::string::npos)
            port = hp.substr(colon + 1);
    }
    if (r->host.empty() || r->user.find_first_of(":/") != std::string::npos)
        return false;
    if (!port.empty()) {
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
            return false;
        r->port = atoi(port.c_str());
        if (r->port < 1 || r->port > 65535)
            return false;
    }
    return true;
}

int connect_to(const Remote &r)
{
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (getaddrinfo(r.host.c_str(), std::to_string(r.port).c_str(), &hints, &res) != 0)
        return -1;
    int fd = -1;
    for (struct addrinfo *a = res; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    return fd;
}

// One authenticated SFTP session.
struct Conn {
    int fd = -1;
    LIBSSH2_SESSION *ssh = nullptr;
    LIBSSH2_SFTP *sftp = nullptr;
    ~Conn()
    {
        if (sftp)
            libssh2_sftp_shutdown(sftp);
        if (ssh) {
            libssh2_session_disconnect(ssh, "done");
            libssh2_session_free(ssh);
        }
        if (fd >= 0)
            close(fd);
    }
};

int check_host_key(const Remote &r, LIBSSH2_SESSION *ssh)
{
    char file[PLAT_PATH_MAX];
    if (plat_path(plat_fact(SECURE_FTP_KNOWN_HOSTS_FACT, SECURE_FTP_KNOWN_HOSTS_DEFAULT), file, sizeof file) != 0)
        return fail(SECURE_FTP_ERR_HOSTKEY, "the known-hosts file is not a platform path");
    LIBSSH2_KNOWNHOSTS *kh = libssh2_knownhost_init(ssh);
    if (!kh)
        return fail(SECURE_FTP_ERR_INIT, "cannot read known hosts");
    int n = libssh2_knownhost_readfile(kh, file, LIBSSH2_KNOWNHOST_FILE_OPENSSH);
    size_t len = 0;
    int type = 0;
    const char *key = libssh2_session_hostkey(ssh, &len, &type);
    int rc = LIBSSH2_KNOWNHOST_CHECK_FAILURE;
    if (n >= 0 && key) {
        int kt = type == LIBSSH2_HOSTKEY_TYPE_RSA         ? LIBSSH2_KNOWNHOST_KEY_SSHRSA
                 : type == LIBSSH2_HOSTKEY_TYPE_ECDSA_256 ? LIBSSH2_KNOWNHOST_KEY_ECDSA_256
                 : type == LIBSSH2_HOSTKEY_TYPE_ECDSA_384 ? LIBSSH2_KNOWNHOST_KEY_ECDSA_384
                 : type == LIBSSH2_HOSTKEY_TYPE_ECDSA_521 ? LIBSSH2_KNOWNHOST_KEY_ECDSA_521
                 : type == LIBSSH2_HOSTKEY_TYPE_ED25519   ? LIBSSH2_KNOWNHOST_KEY_ED25519
                                                          : LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
        rc = libssh2_knownhost_checkp(kh, r.host.c_str(), r.port, key, len,
                                      LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | kt, nullptr);
    }
    libssh2_knownhost_free(kh);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return 0;
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH)
        return fail(SECURE_FTP_ERR_HOSTKEY, "the host key of " + r.host + " has changed");
    return fail(SECURE_FTP_ERR_HOSTKEY, "the host key of " + r.host + " is not known");
}

int open_conn(const Remote &r, const char *password, Conn *c)
{
    if (!g_ready)
        return fail(SECURE_FTP_ERR_INIT, "not initialised");
    if (!password)
        return fail(SECURE_FTP_ERR_ARGS, "no password");
    c->fd = connect_to(r);
    if (c->fd < 0)
        return fail(SECURE_FTP_ERR_CONNECT, "cannot reach " + r.host);
    c->ssh = libssh2_session_init();
    if (!c->ssh)
        return fail(SECURE_FTP_ERR_INIT, "cannot start a session");
    libssh2_session_set_blocking(c->ssh, 1);
    libssh2_session_set_timeout(c->ssh, 60000);
    if (libssh2_session_handshake(c->ssh, c->fd) != 0)
        return fail(SECURE_FTP_ERR_CONNECT, "SSH handshake with " + r.host + " failed");
    if (int rc = check_host_key(r, c->ssh); rc != 0)
        return rc;
    if (libssh2_userauth_password(c->ssh, r.user.c_str(), password) != 0)
        return fail(SECURE_FTP_ERR_AUTH, "authentication of " + r.user + " failed");
    c->sftp = libssh2_sftp_init(c->ssh);
    if (!c->sftp)
        return fail(SECURE_FTP_ERR_REMOTE, "the server offers no file transfer");
    return 0;
}

int local_open(const char *path, int flags, int *fd)
{
    char host[PLAT_PATH_MAX];
    if (!path || plat_path(path, host, sizeof host) != 0)
        return fail(SECURE_FTP_ERR_ARGS, "the local side is not a platform path");
    *fd = open(host, flags | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (*fd < 0)
        return fail(SECURE_FTP_ERR_LOCAL, std::string(path) + ": " + strerror(errno));
    struct stat sb;
    if (fstat(*fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
        close(*fd);
        *fd = -1;
        return fail(SECURE_FTP_ERR_LOCAL, std::string(path) + ": not a regular file");
    }
    return 0;
}

}  // namespace

extern "C" int secure_ftp_init(event_mgr_t *evm)
{
    if (!evm)
        return fail(SECURE_FTP_ERR_INIT, "no event manager");
    if (!g_ready && libssh2_init(0) != 0)
        return fail(SECURE_FTP_ERR_INIT, "the SSH library cannot start");
    g_ready = true;
    g_error.clear();
    return 0;
}

extern "C" int secure_ftp_upload(const char *src, const char *dst, const char *password)
{
    Remote r;
    if (!parse_remote(dst, &r))
        return fail(SECURE_FTP_ERR_ARGS, "the destination is not sftp://user@host[:port]/path");
    int fd;
    if (int rc = local_open(src, O_RDONLY | O_NONBLOCK, &fd); rc != 0)
        return rc;
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Conn c;
    if (int rc = open_conn(r, password, &c); rc != 0) {
        close(fd);
        return rc;
    }
    LIBSSH2_SFTP_HANDLE *h = libssh2_sftp_open(c.sftp, r.path.c_str(),
                                               LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0644);
    if (!h) {
        close(fd);
        return fail(SECURE_FTP_ERR_REMOTE, "cannot create " + r.path);
    }
    char buf[32768];
    int rc = 0;
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            rc = fail(SECURE_FTP_ERR_LOCAL, std::string(src) + ": " + strerror(errno));
            break;
        }
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n && rc == 0;) {
            ssize_t w = libssh2_sftp_write(h, buf + off, static_cast<size_t>(n - off));
            if (w < 0)
                rc = fail(SECURE_FTP_ERR_REMOTE, "write to " + r.path + " failed");
            else
                off += w;
        }
        if (rc != 0)
            break;
    }
    close(fd);
    if (libssh2_sftp_close(h) != 0 && rc == 0)
        rc = fail(SECURE_FTP_ERR_REMOTE, "closing " + r.path + " failed");
    if (rc == 0)
        g_error.clear();
    return rc;
}

extern "C" int secure_ftp_download(const char *src, const char *dst, const char *password)
{
    Remote r;
    if (!parse_remote(src, &r))
        return fail(SECURE_FTP_ERR_ARGS, "the source is not sftp://user@host[:port]/path");
    char host[PLAT_PATH_MAX];
    if (!dst || plat_path(dst, host, sizeof host) != 0)
        return fail(SECURE_FTP_ERR_ARGS, "the local side is not a platform path");
    Conn c;
    if (int rc = open_conn(r, password, &c); rc != 0)
        return rc;
    LIBSSH2_SFTP_HANDLE *h = libssh2_sftp_open(c.sftp, r.path.c_str(), LIBSSH2_FXF_READ, 0);
    if (!h)
        return fail(SECURE_FTP_ERR_REMOTE, "cannot open " + r.path);
    // Written beside the target and renamed when complete.
    std::string tmp = std::string(host) + ".part";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        libssh2_sftp_close(h);
        return fail(SECURE_FTP_ERR_LOCAL, std::string(dst) + ": " + strerror(errno));
    }
    char buf[32768];
    int rc = 0;
    for (;;) {
        ssize_t n = libssh2_sftp_read(h, buf, sizeof buf);
        if (n < 0) {
            rc = fail(SECURE_FTP_ERR_REMOTE, "read of " + r.path + " failed");
            break;
        }
        if (n == 0)
            break;
        for (ssize_t off = 0; off < n && rc == 0;) {
            ssize_t w = write(fd, buf + off, static_cast<size_t>(n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                rc = fail(SECURE_FTP_ERR_LOCAL, std::string(dst) + ": " + strerror(errno));
            else
                off += w;
        }
        if (rc != 0)
            break;
    }
    libssh2_sftp_close(h);
    if (close(fd) != 0 && rc == 0)
        rc = fail(SECURE_FTP_ERR_LOCAL, std::string(dst) + ": " + strerror(errno));
    if (rc == 0 && rename(tmp.c_str(), host) != 0)
        rc = fail(SECURE_FTP_ERR_LOCAL, std::string(dst) + ": " + strerror(errno));
    if (rc != 0)
        unlink(tmp.c_str());
    else
        g_error.clear();
    return rc;
}

extern "C" int secure_ftp_stat(const char *src, const char *password, secure_ftp_attr_t **attr)
{
    Remote r;
    if (!attr)
        return fail(SECURE_FTP_ERR_ARGS, "no attribute slot");
    if (!parse_remote(src, &r))
        return fail(SECURE_FTP_ERR_ARGS, "the source is not sftp://user@host[:port]/path");
    Conn c;
    if (int rc = open_conn(r, password, &c); rc != 0)
        return rc;
    LIBSSH2_SFTP_ATTRIBUTES a = {};
    if (libssh2_sftp_stat(c.sftp, r.path.c_str(), &a) != 0)
        return fail(SECURE_FTP_ERR_REMOTE, "cannot stat " + r.path);
    g_attr = {};
    g_attr.size = static_cast<int64_t>(a.filesize);
    g_attr.perm = static_cast<uint32_t>(a.permissions);
    g_attr.uid = static_cast<uint32_t>(a.uid);
    g_attr.gid = static_cast<uint32_t>(a.gid);
    g_attr.mtime = a.mtime;
    *attr = &g_attr;
    g_error.clear();
    return 0;
}

extern "C" const char *secure_ftp_last_error(void)
{
    return g_error.c_str();
}
