// Stand-in for the YANG front-end library's set-up calls. Facts that the
// router would supply (serial number, trustpoint certificates, snapshot
// state) come from the runtime root so tests can vary them.
#include "yfed_api.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"
#include "yfed_internal.h"

struct yfed_ovdm {
    int loop_fd;
};

namespace {

std::mutex g_lock;
yfed_clnt_t *g_clnt;                 // guarded by g_lock
void *g_cfg_conn;                    // the caller's data-store connection, kept for the process; g_lock
yfed_rdy_cb_t g_rdy_cb;              // guarded by g_lock
yfed_exit_or_not_cb_t g_exit_cb;     // guarded by g_lock
int g_stop_fd = -1;                  // guarded by g_lock

bool host_path(const char *platform_path, std::string *out)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path(platform_path, buf, sizeof buf) != 0)
        return false;
    *out = buf;
    return true;
}

// Copies src to dst through a fresh file of the given mode.
bool copy_file(const std::string &src, const std::string &dst, mode_t mode)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        close(in);
        return false;
    }
    fchmod(out, mode);
    char buf[8192];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (write(out, buf, static_cast<size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    close(in);
    close(out);
    return ok;
}

}  // namespace

std::string yfe_error_ns()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_clnt && g_clnt->error_name ? g_clnt->error_name : "zorvane-grpc:errors";
}

extern "C" zumet yfed_ovdm_create(yfed_ovdm_t *out)
{
    if (!out)
        return YFED_ERR_INVALID_ARG;
    auto *o = static_cast<yfed_ovdm *>(calloc(1, sizeof(yfed_ovdm)));
    if (!o)
        return YFED_ERR_INVALID_ARG;
    o->loop_fd = -1;
    *out = o;
    return 0;
}

extern "C" zumet yfed_lib_init(yfed_clnt_t *clnt, yfed_dravo_path_cb_t, void *conn)
{
    if (!clnt || !clnt->ovdm)
        return YFED_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> g(g_lock);
    g_clnt = clnt;
    g_cfg_conn = conn;
    if (g_stop_fd < 0)
        g_stop_fd = eventfd(0, EFD_CLOEXEC);
    return g_stop_fd < 0 ? YFED_ERR_NOT_INIT : 0;
}

extern "C" zumet yfed_set_tessal_cb(yfed_rdy_cb_t cb)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_rdy_cb = cb;
    return 0;
}

extern "C" zumet yfed_set_exit_or_not_cb(yfed_exit_or_not_cb_t cb)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_exit_cb = cb;
    return 0;
}

extern "C" zumet yfed_event_loop_entry(void *)
{
    yfed_rdy_cb_t rdy;
    int fd;
    {
        std::lock_guard<std::mutex> g(g_lock);
        if (!g_clnt || g_stop_fd < 0)
            return YFED_ERR_NOT_INIT;
        rdy = g_rdy_cb;
        fd = g_stop_fd;
    }
    if (rdy)
        rdy(nullptr);
    uint64_t v;
    while (read(fd, &v, sizeof v) < 0 && errno == EINTR) {
    }
    return 0;
}

extern "C" void yfed_lib_stop(void)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_stop_fd >= 0) {
        uint64_t one = 1;
        (void)!write(g_stop_fd, &one, sizeof one);
    }
}

extern "C" zumet yfed_api_set_methodlist(int, const char *)
{
    return 0;
}

extern "C" const char *yfed_get_zumet_string(zumet code)
{
    switch (code) {
    case 0:
        return "Success";
    case YFED_ERR_INVALID_ARG:
        return "'YFED' detected the 'warning' condition 'Invalid argument'";
    case YFED_ERR_NOT_INIT:
        return "'YFED' detected the 'warning' condition 'Library not initialised'";
    case YFED_ERR_NO_ENTRY:
        return "'YFED' detected the 'warning' condition 'No such entry'";
    case YFED_ERR_TOTAL_LIMIT:
        return "'YFED' detected the 'warning' condition 'Total concurrent request limit reached'";
    case YFED_ERR_USER_LIMIT:
        return "'YFED' detected the 'warning' condition 'Per-user concurrent request limit reached'";
    case YFED_ERR_INJECTED:
        return "'YFED' detected the 'warning' condition 'Request refused (injected failure)'";
    default:
        return "'YFED' detected the 'warning' condition 'Unknown error'";
    }
}

// A trustpoint's material lives in /misc/config/pki/<name>.pem and .key.
extern "C" zumet yfed_get_cert_key_from_tp(const char *trustpoint)
{
    if (!trustpoint || !*trustpoint || strchr(trustpoint, '/') || strstr(trustpoint, ".."))
        return YFED_ERR_INVALID_ARG;
    std::string base = std::string("/misc/config/pki/") + trustpoint;
    std::string src_cert, src_key, dst_cert, dst_key;
    if (!host_path((base + ".pem").c_str(), &src_cert) || !host_path((base + ".key").c_str(), &src_key) ||
        !host_path("/misc/config/grpc/tessal.pem", &dst_cert) ||
        !host_path("/misc/config/grpc/tessal.key", &dst_key))
        return YFED_ERR_INVALID_ARG;
    struct stat st;
    if (stat(src_cert.c_str(), &st) != 0 || stat(src_key.c_str(), &st) != 0)
        return YFED_ERR_NO_ENTRY;
    plat_mkdirs_for(dst_cert.c_str());
    if (!copy_file(src_cert, dst_cert, 0644) || !copy_file(src_key, dst_key, 0600))
        return YFED_ERR_NO_ENTRY;
    return 0;
}

extern "C" zumet yfed_inv_get_serialnum(char **out)
{
    if (!out)
        return YFED_ERR_INVALID_ARG;
    const char *sn = plat_fact("serial_number", "TSA0000TEST");
    *out = strdup(sn);
    return *out ? 0 : YFED_ERR_NOT_INIT;
}

extern "C" int yfed_is_snapshot_id_present(void)
{
    return strcmp(plat_fact("yfed_snapshot_present", "0"), "1") == 0 ? 1 : 0;
}
