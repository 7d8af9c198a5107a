// Terminal (VTY) server stand-in on pseudo-terminals.
#include "vty.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <crypt.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_root.h"
#include "tty_nmspc.h"

namespace {

// The lines this process opened: local id to the master side, so a window
// size published for one of them reaches its terminal.
std::mutex g_lines_mu;
std::map<uint32_t, int> g_lines;

bool user_ok(const char *u)
{
    if (!u || !*u || strlen(u) > 64)
        return false;
    for (const char *p = u; *p; p++)
        if (*p == ':' || *p == '/' || *p == '\n' || static_cast<unsigned char>(*p) < 0x20)
            return false;
    return true;
}

}  // namespace

extern "C" zumet vty_connect(int kind, const void *conn_info, int a, int b, char *const argv[], char *const envp[],
                             vty_handle_t **handle, int *fd)
{
    (void)kind;
    (void)conn_info;
    (void)a;
    (void)b;
    if (!argv || !handle || !fd)
        return VTY_ERR_ARG;
    const char *user = nullptr, *timeout = "30";
    for (int i = 0; argv[i] && argv[i + 1]; i += 2) {
        if (strcmp(argv[i], "-u") == 0)
            user = argv[i + 1];
        else if (strcmp(argv[i], "-t") == 0)
            timeout = argv[i + 1];
    }
    if (!user_ok(user))
        return VTY_ERR_ARG;
    char login[PLAT_PATH_MAX];
    if (plat_path(VTY_LOGIN_PATH, login, sizeof(login)) != 0)
        return VTY_ERR_ARG;
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0)
        return VTY_ERR_NO_LINE;
    char slave[64];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, slave, sizeof(slave)) != 0) {
        close(m);
        return VTY_ERR_NO_LINE;
    }
    unsigned num = 0;
    if (sscanf(slave, "/dev/pts/%u", &num) != 1) {
        close(m);
        return VTY_ERR_NO_LINE;
    }
    // The login gets the line's environment plus the runtime root and the
    // node, so it finds the hashed secrets of this install.
    std::vector<std::string> env;
    for (int i = 0; envp && envp[i]; i++)
        env.push_back(envp[i]);
    env.push_back(std::string("TESSA_ROOT=") + plat_root());
    if (const char *node = getenv("TESSA_NODE_NAME"))
        env.push_back(std::string("TESSA_NODE_NAME=") + node);
    std::vector<char *> ev;
    for (auto &e : env)
        ev.push_back(const_cast<char *>(e.c_str()));
    ev.push_back(nullptr);
    std::string u(user), t(timeout);
    char *av[] = {const_cast<char *>("vty_login"), slave, const_cast<char *>("-u"), u.data(),
                  const_cast<char *>("-t"), t.data(), nullptr};
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, login, nullptr, &at, av, ev.data());
    posix_spawnattr_destroy(&at);
    if (rc != 0) {
        close(m);
        errno = rc;
        return VTY_ERR_IO;
    }
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    auto *h = static_cast<vty_handle_t *>(calloc(1, sizeof(vty_handle_t)));
    if (!h) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(m);
        return VTY_ERR_IO;
    }
    h->pid = pid;
    h->local_id = num;
    h->master = m;
    {
        std::lock_guard<std::mutex> lk(g_lines_mu);
        g_lines[num] = m;
    }
    *handle = h;
    *fd = m;
    return 0;
}

extern "C" zumet vty_disconnect(vty_handle_t *h)
{
    if (!h)
        return VTY_ERR_ARG;
    {
        std::lock_guard<std::mutex> lk(g_lines_mu);
        auto it = g_lines.find(h->local_id);
        if (it != g_lines.end() && it->second == h->master)
            g_lines.erase(it);
    }
    if (h->pid > 0) {
        // The login is a session leader: hang up its whole session.
        kill(-h->pid, SIGHUP);
        kill(h->pid, SIGHUP);
        int st;
        for (int i = 0; i < 100; i++) {
            pid_t r = waitpid(h->pid, &st, WNOHANG);
            if (r == h->pid || (r < 0 && errno == ECHILD))
                break;
            if (i == 99) {
                kill(-h->pid, SIGKILL);
                waitpid(h->pid, &st, 0);
                break;
            }
            usleep(20000);
        }
    }
    free(h);
    return 0;
}

extern "C" int tty_details_from_relative_id(uint32_t global_id, tty_details_t *out)
{
    if (!out)
        return EINVAL;
    uint32_t local = global_id & 0xffffu;
    snprintf(out->devname, sizeof(out->devname), "/dev/pts/%u", local);
    out->global_id = global_id;
    struct stat st;
    return stat(out->devname, &st) == 0 ? 0 : ENOENT;
}

extern "C" int vty_password_set(const char *user, const char *password)
{
    if (!user_ok(user) || !password)
        return EINVAL;
    char path[PLAT_PATH_MAX];
    if (plat_path(VTY_PASSWD_PATH, path, sizeof(path)) != 0)
        return EINVAL;
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof(salt)))
        return errno ? errno : EIO;
    struct crypt_data cd;
    memset(&cd, 0, sizeof(cd));
    const char *hash = crypt_r(password, salt, &cd);
    if (!hash || hash[0] == '*')
        return EIO;
    std::string lines;
    {
        std::ifstream in(path);
        std::string l;
        while (std::getline(in, l))
            if (l.compare(0, strlen(user) + 1, std::string(user) + ":") != 0)
                lines += l + "\n";
    }
    lines += std::string(user) + ":" + hash + "\n";
    memset(&cd, 0, sizeof(cd));
    plat_mkdirs_for(path);
    std::string tmp = std::string(path) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    fchmod(fd, 0600);
    bool ok = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return EIO;
    }
    return 0;
}

extern "C" int vty_line_window_set(uint32_t local_id, int rows, int cols)
{
    std::lock_guard<std::mutex> lk(g_lines_mu);
    auto it = g_lines.find(local_id);
    if (it == g_lines.end())
        return ENOENT;
    struct winsize ws {};
    if (ioctl(it->second, TIOCGWINSZ, &ws) != 0)
        return errno;
    if (rows >= 0)
        ws.ws_row = static_cast<unsigned short>(rows);
    if (cols >= 0)
        ws.ws_col = static_cast<unsigned short>(cols);
    return ioctl(it->second, TIOCSWINSZ, &ws) == 0 ? 0 : errno;
}
