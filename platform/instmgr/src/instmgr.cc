#include "instmgr.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        // Remote copies are not made by the stand-in: a listed host's
        // package counts as fetched.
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
