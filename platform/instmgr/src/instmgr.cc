#include "instmgr.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "plat_io.h"
#include "plat_root.h"

namespace {

std::mutex g_mu;  // one request at a time, as the device's install manager

struct Last {
    bool set = false;
    std::string req, state, error;
    uint32_t op = 0;
} g_last;

std::string host(const std::string &p)
{
    char buf[PLAT_PATH_MAX];
    return plat_path(p.c_str(), buf, sizeof buf) == 0 ? buf : "";
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string &platform_path, const std::string &text)
{
    std::string h = host(platform_path);
    if (h.empty() || plat_mkdirs_for(h.c_str()) != 0)
        return;
    plat_replace_file(h.c_str(), text.data(), text.size(), 0644, 0);
}

void append_line(const std::string &platform_path, const std::string &line)
{
    std::string h = host(platform_path);
    if (h.empty() || plat_mkdirs_for(h.c_str()) != 0)
        return;
    int fd = open(h.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    plat_write_all(fd, l.data(), l.size());
    close(fd);
}

std::string log_path(uint32_t id)
{
    return "/var/log/install/instdb/log/install_operation_" + std::to_string(id) + ".log";
}

uint32_t next_ops(uint32_t n)
{
    std::string p = "/var/run/instmgr/next_op";
    uint32_t id = static_cast<uint32_t>(strtoul(read_text(host(p)).c_str(), nullptr, 10));
    if (id == 0)
        id = 1;
    write_text(p, std::to_string(id + n) + "\n");
    return id;
}

std::string running_locked()
{
    std::string v = read_text(host("/var/run/instmgr/running"));
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r'))
        v.pop_back();
    return v.empty() ? plat_fact("version", "7.11.1") : v;
}

std::string f_sanitized(const std::string &f)
{
    return f;  // checked by the caller: no "/", not "." or ".."
}

std::string mask(const std::string &t)
{
    std::string out = t;
    size_t at = out.find('@');
    while (at != std::string::npos) {
        size_t start = out.rfind("://", at);
        start = start == std::string::npos ? 0 : start + 3;
        size_t colon = out.find(':', start);
        if (colon != std::string::npos && colon < at) {
            out.replace(colon + 1, at - colon - 1, "*****");
            at = colon + 6;
        }
        at = out.find('@', at + 1);
    }
    return out;
}

bool host_listed(const std::string &h)
{
    std::string list = std::string(",") + plat_fact("install_hosts", "") + ",";
    return !h.empty() && list.find("," + h + ",") != std::string::npos;
}

extern "C" char **environ;

// Runs argv with the extra environment; the password, when any, reaches
// the ssh askpass helper through the environment only. "" or the reason.
std::string run(std::vector<std::string> args, const std::vector<std::string> &extra_env)
{
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char **e = environ; *e; e++)
        env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, &at, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    for (auto &e : env)
        OPENSSL_cleanse(e.data(), e.size());
    if (rc != 0)
        return std::string("cannot start ") + args[0] + ": " + strerror(rc);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
        return "";
    return args[0] + " failed with status " + std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
}

// Fetches file from a listed remote host into /var/run/instmgr/pkgs/.
// "" or the reason (never holding the password).
std::string fetch(const std::string &type, const std::string &src, const std::string &file)
{
    std::string user, password, rest = src;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        user = rest.substr(0, at);
        rest = rest.substr(at + 1);
        size_t colon = user.find(':');
        if (colon != std::string::npos) {
            password = user.substr(colon + 1);
            user = user.substr(0, colon);
        }
    }
    size_t slash = rest.find('/');
    std::string hostport = rest.substr(0, slash), dir = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string h = hostport.substr(0, hostport.find(':'));
    std::string port = hostport.find(':') == std::string::npos ? "" : hostport.substr(hostport.find(':') + 1);
    if (!host_listed(h))
        return "Remote host " + h + " is not reachable";
    if (user.find_first_of(" \t-") == 0 || h.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
                                                std::string::npos ||
        port.find_first_not_of("0123456789") != std::string::npos)
        return "Invalid remote source";
    std::string dest_dir = host("/var/run/instmgr/pkgs");
    if (dest_dir.empty() || plat_mkdirs(dest_dir.c_str(), 0700) != 0)
        return "Cannot create the package folder";
    std::string dest = dest_dir + "/" + f_sanitized(file);
    std::string remote_path = dir + (dir.back() == '/' ? "" : "/") + file;
    std::vector<std::string> env;
    std::string err;
    if (type == "http" || type == "https") {
        std::vector<std::string> args = {"curl", "-sS", "--fail", "--max-time", "3600", "-o", dest};
        std::string ca = plat_fact("upload_cafile", "");
        if (!ca.empty())
            args.insert(args.end(), {"--cacert", host(ca)});
        if (!user.empty()) {
            // Credentials go to curl on its standard input config, not argv.
            return "Credentials for " + type + " sources are not served";
        }
        args.insert(args.end(), {"--", type + "://" + hostport + remote_path});
        err = run(args, env);
    } else {
        std::string kh = host(plat_fact("known_hosts", "/etc/ssh/known_hosts"));
        std::string askpass = dest_dir + "/askpass";
        const char script[] = "#!/bin/sh\nprintf '%s\\n' \"$INSTMGR_ASKPASS_SECRET\"\n";
        int afd = open(askpass.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (afd < 0 || plat_write_all(afd, script, sizeof script - 1) != 0) {
            if (afd >= 0)
                close(afd);
            return "Cannot prepare the password helper";
        }
        close(afd);
        std::vector<std::string> args = {"scp", "-q", "-o", "StrictHostKeyChecking=yes", "-o",
                                         "UserKnownHostsFile=" + kh, "-o", "NumberOfPasswordPrompts=1"};
        args.push_back(type == "sftp" ? "-s" : "-O");
        if (!port.empty())
            args.insert(args.end(), {"-P", port});
        // A key the platform names is offered before the password.
        std::string id = plat_fact("ssh_identity", "");
        if (!id.empty())
            args.insert(args.end(), {"-i", host(id)});
        args.insert(args.end(), {"--", (user.empty() ? "" : user + "@") + h + ":" + remote_path, dest});
        env = {"SSH_ASKPASS=" + askpass, "SSH_ASKPASS_REQUIRE=force", "DISPLAY=none",
               "INSTMGR_ASKPASS_SECRET=" + password};
        err = run(args, env);
        OPENSSL_cleanse(password.data(), password.size());
    }
    if (!err.empty())
        unlink(dest.c_str());
    return err;
}

void finish(const std::string &req, const char *state, const std::string &error, uint32_t op)
{
    g_last = {true, req, state, error, op};
}

void copyz(char *dst, size_t len, const std::string &s)
{
    if (!dst || len == 0)
        return;
    size_t n = s.size() < len - 1 ? s.size() : len - 1;
    memcpy(dst, s.data(), n);
    dst[n] = 0;
}

}  // namespace

extern "C" char *instmgr_mask_password(const char *text)
{
    return strdup(mask(text ? text : "").c_str());
}

extern "C" int instmgr_install_replace(const char *src_type, const char *source, const char *file, uint32_t *op_id,
                                       char *err, size_t errlen)
{
    std::string type = src_type ? src_type : "", src = source ? source : "", f = file ? file : "";
    std::lock_guard<std::mutex> lk(g_mu);
    std::string shown = mask(src);
    std::string req = "install replace " + (type.empty() ? "" : type + "://") + shown +
                      (shown.empty() || shown.back() == '/' ? "" : "/") + f;
    append_line("/var/log/instmgr/requests.log", req);
    if (f.empty() || f.find('/') != std::string::npos || f == "." || f == "..") {
        copyz(err, errlen, "invalid package file name");
        finish(req, "failure", "invalid package file name", 0);
        return -1;
    }
    uint32_t id = next_ops(2);
    if (op_id)
        *op_id = id;
    std::string head = "Install operation " + std::to_string(id) + " started by tessald:\n  " + req + "\n";
    auto fail = [&](const std::string &why) {
        write_text(log_path(id), head + "ERROR! " + why + "\nEnding operation " + std::to_string(id) + "\n");
        finish(req, "failure", why, id);
        return 0;
    };
    if (!type.empty()) {
        // The remote host is the part before the first "/" after any user.
        std::string rest = src;
        size_t at = rest.find('@');
        if (at != std::string::npos)
            rest = rest.substr(at + 1);
        std::string h = rest.substr(0, rest.find('/'));
        if (!host_listed(h))
            return fail("Remote host " + h + " is not reachable");
        if (type != "scp" && type != "sftp" && type != "http" && type != "https")
            return fail("Unsupported source type " + type);
        if (strcmp(plat_fact("install_fetch", "1"), "0") != 0) {
            std::string why = fetch(type, src, f);
            if (!why.empty())
                return fail("Cannot fetch " + f + " from " + h + ": " + why);
        }
    } else {
        std::string dir = src.empty() ? "/" : src;
        std::string p = host(dir + (dir.back() == '/' ? "" : "/") + f);
        struct stat st;
        int fd = p.empty() ? -1 : open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool ok = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (fd >= 0)
            close(fd);
        if (!ok)
            return fail("File " + f + " not found in " + dir);
    }
    if (running_locked() == f) {
        write_text(log_path(id), head + "There is nothing to add and activate\nInstall operation " +
                                     std::to_string(id) + " finished successfully\nExiting\n");
        finish(req, "success", "", id);
        return 0;
    }
    uint32_t act = id + 1;
    write_text(log_path(act), "Activate operation " + std::to_string(act) + " started\nPackage " + f +
                                  " activated (install manager stand-in: nothing is installed)\nActivate operation " +
                                  std::to_string(act) + " completed successfully\nEnding operation " +
                                  std::to_string(act) + "\n");
    write_text(log_path(id), head + "Activate operation ID: " + std::to_string(act) + " for install operation " +
                                 std::to_string(id) + "\n");
    write_text("/var/run/instmgr/running", f + "\n");
    finish(req, "success", "", id);
    if (strcmp(plat_fact("sparvel", "0"), "1") == 0)
        write_text("/var/volatile/tmp/zorvane/kelvovesk/install/reload-pending", f + "\n");
    return 0;
}

extern "C" int instmgr_running_version(char *buf, size_t len)
{
    std::lock_guard<std::mutex> lk(g_mu);
    copyz(buf, len, running_locked());
    return 0;
}

extern "C" int instmgr_last_request(char *req, size_t reqlen, char *state, size_t statelen, char *error,
                                    size_t errlen, uint32_t *op_id)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (!g_last.set)
        return -1;
    copyz(req, reqlen, g_last.req);
    copyz(state, statelen, g_last.state);
    copyz(error, errlen, g_last.error);
    if (op_id)
        *op_id = g_last.op;
    return 0;
}
