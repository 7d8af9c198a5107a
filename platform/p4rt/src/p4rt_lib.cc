// P4 device library stand-in: records what the service programs and injects,
// and serves a control socket through which tests act as the hardware side
// (devices appearing and going, punted packets, device-information requests,
// steered results). Every callback into the service runs on a thread of this
// library: the control socket's connection threads or its start-up thread.
#include "p4rt_lib.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plat_io.h"
#include "plat_root.h"
#include "plat_unix.h"

namespace {

constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxInjectedKept = 64;
constexpr uint32_t kMaxPuntCount = 100000;

struct Injected {
    uint32_t node, npu, egress;
    int32_t submit;
    std::string payload;
};

struct AclKey {
    uint32_t node, npu;
    std::string bytes;  // the 20-byte record
    bool operator<(const AclKey &o) const
    {
        if (node != o.node)
            return node < o.node;
        if (npu != o.npu)
            return npu < o.npu;
        return bytes < o.bytes;
    }
};

struct Lib {
    std::mutex mu;
    p4rt_init_params_s cb{};
    bool inited = false;
    int trace_fd = -1;
    uint64_t trace_size = 0, trace_cap = 0;  // what the log holds, and its bound
    std::map<AclKey, uint32_t> acl;  // programmed records and their action
    std::deque<Injected> injected;
    uint64_t injected_total = 0;
    std::vector<uint32_t> events;
    std::string role = "none";
    zumet write_result = 0;  // each programmed entry's rc
    zumet write_fail = 0;    // result of the whole write call
    bool fail_table_alloc = false, fail_packet_alloc = false, fail_info_alloc = false,
         fail_session_alloc = false, fail_inject = false;
};

Lib &lib()
{
    static Lib l;
    return l;
}

// The log's bound, as the daemon's own: past it the log moves to ".1" (the
// older one dropped) and starts afresh, so the two hold about twice it.
// The platform fact p4rt_log_max_bytes sets it; 0 leaves it unbounded.
constexpr const char *kTraceLog = "/var/log/p4rt_lib.log";
constexpr uint64_t kTraceCap = 16u << 20;

void trace(const char *kind, const char *text)
{
    Lib &l = lib();
    std::string line = std::string(kind) + ": " + (text ? text : "") + "\n";
    std::lock_guard<std::mutex> g(l.mu);
    char path[PLAT_PATH_MAX];
    if (l.trace_fd < 0) {
        if (plat_path(kTraceLog, path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
            return;
        l.trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (l.trace_fd < 0)
            return;
        struct stat st;
        l.trace_size = fstat(l.trace_fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
        const char *cap = plat_fact("p4rt_log_max_bytes", nullptr);
        l.trace_cap = cap ? strtoull(cap, nullptr, 10) : kTraceCap;
    }
    if (plat_write_all(l.trace_fd, line.data(), line.size()) == 0)
        l.trace_size += line.size();
    if (!l.trace_cap || l.trace_size <= l.trace_cap || plat_path(kTraceLog, path, sizeof path) != 0)
        return;
    std::string old = std::string(path) + ".1";
    if (rename(path, old.c_str()) != 0 && ftruncate(l.trace_fd, 0) != 0)
        return;  // neither moved nor emptied: tried again at the next line
    close(l.trace_fd);
    l.trace_fd = -1;  // a fresh file at the next line
}

std::string hex(const void *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    const uint8_t *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; i++) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

bool num(const std::string &t, uint64_t *v)
{
    if (t.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long x = strtoull(t.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || t[0] == '-')
        return false;
    *v = x;
    return true;
}

// One numeric argument of a control command: its name and largest value.
struct NumArg {
    const char *name;
    uint64_t max;
};

// Reads the arguments a[from...] as the numbers `wanted` names; "" when each is
// a number within its bound, else the error line naming the first that is not.
std::string read_nums(const std::vector<std::string> &a, size_t from, std::initializer_list<NumArg> wanted,
                      uint64_t *out)
{
    size_t i = from;
    for (const NumArg &n : wanted) {
        if (i >= a.size())
            break;
        if (!num(a[i], &out[i - from]))
            return "error " + a[0] + ": " + n.name + " \"" + a[i] + "\" is not a number\n";
        if (out[i - from] > n.max)
            return "error " + a[0] + ": " + n.name + " " + a[i] + " is above " + std::to_string(n.max) + "\n";
        i++;
    }
    return "";
}

// The refusal of a command given the wrong number of arguments.
std::string wants(const std::vector<std::string> &a, const char *shape)
{
    return "error " + a[0] + " takes " + shape + ": " + std::to_string(a.size() - 1) + " argument(s) given\n";
}

std::string rc_text(zumet rc)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08" PRIx32, rc);
    return b;
}

// Control commands, one line each; every answer ends with "end".
std::string cmd_cfg(const std::vector<std::string> &a, uint8_t verify)
{
    // cfg|verify OP NODE NPU DEV [OP NODE NPU DEV]...
    if (a.size() < 5 || (a.size() - 1) % 4 != 0)
        return wants(a, "OP NODE NPU DEV, once or more");
    std::vector<p4rt_node_npu_device_t> items;
    for (size_t i = 1; i < a.size(); i += 4) {
        uint64_t v[4];
        std::string bad =
            read_nums(a, i, {{"OP", UINT32_MAX}, {"NODE", UINT32_MAX}, {"NPU", UINT32_MAX}, {"DEV", UINT64_MAX}}, v);
        if (!bad.empty())
            return bad;
        p4rt_node_npu_device_t it{};
        it.op = static_cast<uint32_t>(v[0]);
        it.node_id = static_cast<uint32_t>(v[1]);
        it.npu_id = static_cast<uint32_t>(v[2]);
        it.device_id = v[3];
        items.push_back(it);
    }
    p4rt_cv_nnd_func_t f;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        f = lib().cb.cv_nnd_func;
    }
    if (!f)
        return "error not initialised\n";
    zumet rc = f(static_cast<uint32_t>(items.size()), items.data(), verify);
    std::string out = "rc " + rc_text(rc);
    for (auto &it : items)
        out += " " + rc_text(it.rc);
    return out + "\n";
}

std::string cmd_punt(const std::vector<std::string> &a)
{
    // punt NODE NPU INPORT OUTPORT LEN [COUNT]
    if (a.size() != 6 && a.size() != 7)
        return wants(a, "NODE NPU INPORT OUTPORT LEN [COUNT]");
    uint64_t v[6] = {0, 0, 0, 0, 0, 1};
    std::string bad = read_nums(a, 1,
                                {{"NODE", UINT32_MAX},
                                 {"NPU", UINT32_MAX},
                                 {"INPORT", UINT32_MAX},
                                 {"OUTPORT", UINT32_MAX},
                                 {"LEN", UINT16_MAX},
                                 {"COUNT", kMaxPuntCount}},
                                v);
    if (!bad.empty())
        return bad;
    const uint64_t node = v[0], npu = v[1], in = v[2], out = v[3], len = v[4], count = v[5];
    p4rt_packet_punt_func_t f;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        f = lib().cb.packet_punt_func;
    }
    if (!f)
        return "error not initialised\n";
    std::string res = "rc";
    std::vector<uint8_t> mem(sizeof(p4rt_packet_buffer_s) + len);
    for (uint64_t i = 0; i < count; i++) {
        auto *b = reinterpret_cast<p4rt_packet_buffer_s *>(mem.data());
        memset(b, 0, sizeof *b);
        b->node_id = static_cast<uint32_t>(node);
        b->npu_id = static_cast<uint32_t>(npu);
        b->ingress_port_id = static_cast<uint32_t>(in);
        b->egress_port_id = static_cast<uint32_t>(out);
        b->packet_len = static_cast<uint16_t>(len);
        for (uint64_t j = 0; j < len; j++)
            b->pkt_must_not_use[j] = static_cast<uint8_t>((i + j) & 0xff);
        res += " " + rc_text(f(b));
    }
    return res + "\n";
}

std::string cmd_info(const std::vector<std::string> &a)
{
    // info DEVID NODE NPU COUNT COUNTERS
    if (a.size() != 6)
        return wants(a, "DEVID NODE NPU COUNT COUNTERS");
    uint64_t v[5];
    std::string bad = read_nums(
        a, 1,
        {{"DEVID", UINT64_MAX}, {"NODE", UINT32_MAX}, {"NPU", UINT32_MAX}, {"COUNT", 4096}, {"COUNTERS", UINT64_MAX}},
        v);
    if (!bad.empty())
        return bad;
    const uint64_t dev = v[0], node = v[1], npu = v[2], count = v[3], counters = v[4];
    p4rt_device_get_info_func_t f;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        f = lib().cb.device_get_info_func;
    }
    if (!f)
        return "error not initialised\n";
    p4rt_device_get_info_s req{};
    req.device_id = dev;
    req.node_id = static_cast<uint32_t>(node);
    req.npu_id = static_cast<uint32_t>(npu);
    req.count = static_cast<uint32_t>(count);
    req.get_counters = static_cast<int32_t>(counters);
    zumet rc = f(&req);
    std::string out = "rc " + rc_text(rc) + " n " + std::to_string(req.allocated_count) + "\n";
    for (uint32_t i = 0; rc == 0 && i < req.allocated_count; i++) {
        p4rt_device_info_s *d = &req.device_array[i];
        out += "dev " + hex(d, sizeof *d) + "\n";
        for (uint32_t s = 0; d->session_array && s < d->num_sessions; s++)
            out += "sess " + hex(&d->session_array[s], sizeof(p4rt_session_info_s)) + "\n";
        for (uint32_t t = 0; d->table_info.entries && t < d->table_info.num_entries; t++)
            out += "tbl " + hex(&d->table_info.entries[t], sizeof(p4rt_api_table_entry_s)) + "\n";
    }
    p4rt_api_device_info_free(&req);
    return out;
}

std::string cmd_set(const std::vector<std::string> &a)
{
    // set write_result|write_fail|fail_table_alloc|fail_packet_alloc|fail_info_alloc|
    //     fail_session_alloc|fail_inject VALUE
    if (a.size() != 3)
        return wants(a, "SETTING VALUE");
    uint64_t v;
    std::string bad = read_nums(a, 2, {{"VALUE", UINT32_MAX}}, &v);
    if (!bad.empty())
        return bad;
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.mu);
    const std::string &k = a[1];
    if (k == "write_result")
        l.write_result = static_cast<zumet>(v);
    else if (k == "write_fail")
        l.write_fail = static_cast<zumet>(v);
    else if (k == "fail_table_alloc")
        l.fail_table_alloc = v != 0;
    else if (k == "fail_packet_alloc")
        l.fail_packet_alloc = v != 0;
    else if (k == "fail_info_alloc")
        l.fail_info_alloc = v != 0;
    else if (k == "fail_session_alloc")
        l.fail_session_alloc = v != 0;
    else if (k == "fail_inject")
        l.fail_inject = v != 0;
    else
        return "error set: unknown setting " + k + "\n";
    return "ok\n";
}

std::string command(const std::string &line)
{
    std::vector<std::string> a;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        a.push_back(w);
    if (a.empty())
        return "error empty\n";
    Lib &l = lib();
    if (a[0] == "cfg")
        return cmd_cfg(a, 0);
    if (a[0] == "verify")
        return cmd_cfg(a, 1);
    if (a[0] == "punt")
        return cmd_punt(a);
    if (a[0] == "info")
        return cmd_info(a);
    if (a[0] == "set")
        return cmd_set(a);
    std::lock_guard<std::mutex> g(l.mu);
    if (a[0] == "acl") {
        std::string out;
        for (auto &[k, act] : l.acl)
            out += "acl " + std::to_string(k.node) + " " + std::to_string(k.npu) + " " + std::to_string(act) + " " +
                   hex(k.bytes.data(), k.bytes.size()) + "\n";
        return out;
    }
    if (a[0] == "injected") {
        std::string out = "total " + std::to_string(l.injected_total) + "\n";
        for (auto &p : l.injected)
            out += "pkt " + std::to_string(p.node) + " " + std::to_string(p.npu) + " " + std::to_string(p.egress) +
                   " " + std::to_string(p.submit) + " " + std::to_string(p.payload.size()) + " " +
                   hex(p.payload.data(), p.payload.size()) + "\n";
        return out;
    }
    if (a[0] == "clear") {
        l.injected.clear();
        l.injected_total = 0;
        l.events.clear();
        return "ok\n";
    }
    if (a[0] == "events") {
        std::string out = "events";
        for (uint32_t e : l.events)
            out += " " + std::to_string(e);
        return out + "\n";
    }
    if (a[0] == "role")
        return "role " + l.role + "\n";
    return "error unknown command " + a[0] + "\n";
}

void serve_conn(int fd)
{
    std::string buf;
    char chunk[1024];
    for (;;) {
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            std::string ans = command(buf.substr(0, nl)) + "end\n";
            buf.erase(0, nl + 1);
            if (plat_write_all(fd, ans.data(), ans.size()) != 0)
                break;
            continue;
        }
        if (buf.size() > kMaxLine)
            break;
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        buf.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
}

void serve(int lfd)
{
    for (;;) {
        int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        std::thread(serve_conn, fd).detach();
    }
}

// Devices the platform reports at start: "dev:node:npu,..." (fact p4rt_devices).
void report_initial_devices()
{
    std::string devices = plat_fact("p4rt_devices", "");
    std::vector<std::string> args = {"cfg"};
    std::istringstream in(devices);
    for (std::string item; std::getline(in, item, ',');) {
        unsigned long long dev = 0;
        unsigned node = 0, npu = 0;
        if (sscanf(item.c_str(), "%llu:%u:%u", &dev, &node, &npu) != 3)
            continue;
        args.insert(args.end(), {"0", std::to_string(node), std::to_string(npu), std::to_string(dev)});
    }
    if (args.size() > 1)
        trace("devices", cmd_cfg(args, 0).c_str());
}

}  // namespace

extern "C" int p4rt_is_supported(void)
{
    return strcmp(plat_fact("p4rt_supported", "0"), "1") == 0 ? 1 : 0;
}

extern "C" zumet p4rt_init(p4rt_init_params_s *params)
{
    if (!params)
        return P4RT_RC_MISSING;
    Lib &l = lib();
    {
        std::lock_guard<std::mutex> g(l.mu);
        if (l.inited)
            return P4RT_RC_NOT_INIT;
        l.cb = *params;
        l.inited = true;
    }
    char path[PLAT_PATH_MAX];
    if (plat_path("/dev/p4rt_lib", path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return zumet_from_errno(errno ? errno : EINVAL);
    int lfd = plat_unix_listen(path, SOCK_CLOEXEC, 0600, 16, nullptr);
    if (lfd < 0)
        return zumet_from_errno(errno);
    trace("lib", "p4rt stand-in initialised; no hardware is programmed");
    std::thread([lfd] {
        report_initial_devices();
        serve(lfd);
    }).detach();
    return 0;
}

extern "C" zumet p4rt_api_set_active(void)
{
    std::lock_guard<std::mutex> g(lib().mu);
    lib().role = "active";
    return 0;
}

extern "C" zumet p4rt_api_set_standby(void)
{
    std::lock_guard<std::mutex> g(lib().mu);
    lib().role = "standby";
    return 0;
}

extern "C" void p4rt_vorrik_event(uint32_t event)
{
    {
        std::lock_guard<std::mutex> g(lib().mu);
        lib().events.push_back(event);
    }
    trace("event", std::to_string(event).c_str());
}

extern "C" void p4rt_vorrik_string(const char *text) { trace("trace", text); }
extern "C" void p4rt_vorrik_err(const char *text) { trace("error", text); }

extern "C" int p4rt_debug_grpc_active(void)
{
    return atoi(plat_fact("p4rt_debug", "0"));
}

extern "C" void p4rt_debug_grpc(const char *text) { trace("debug", text); }

extern "C" zumet p4rt_api_device_info_array_alloc(p4rt_device_get_info_s *req, uint32_t n)
{
    if (!req || n == 0)
        return P4RT_RC_MISSING;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (lib().fail_info_alloc)
            return P4RT_RC_NOMEM;
    }
    p4rt_api_device_info_free(req);
    req->device_array = static_cast<p4rt_device_info_s *>(calloc(n, sizeof(p4rt_device_info_s)));
    if (!req->device_array)
        return P4RT_RC_NOMEM;
    req->allocated_count = n;
    return 0;
}

extern "C" p4rt_device_info_s *p4rt_api_device_info_get_index(p4rt_device_get_info_s *req, uint32_t i)
{
    if (!req || !req->device_array || i >= req->allocated_count)
        return nullptr;
    return &req->device_array[i];
}

extern "C" zumet p4rt_api_device_session_array_alloc(p4rt_device_info_s *dev, uint32_t n)
{
    if (!dev || n == 0)
        return P4RT_RC_MISSING;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (lib().fail_session_alloc)
            return P4RT_RC_NOMEM;
    }
    free(dev->session_array);
    dev->session_array = static_cast<p4rt_session_info_s *>(calloc(n, sizeof(p4rt_session_info_s)));
    dev->num_sessions = dev->session_array ? n : 0;
    return dev->session_array ? 0 : P4RT_RC_NOMEM;
}

extern "C" p4rt_session_info_s *p4rt_api_device_session_get_index(p4rt_device_info_s *dev, uint32_t i)
{
    if (!dev || !dev->session_array || i >= dev->num_sessions)
        return nullptr;
    return &dev->session_array[i];
}

extern "C" void p4rt_api_device_info_free(p4rt_device_get_info_s *req)
{
    if (!req || !req->device_array)
        return;
    for (uint32_t i = 0; i < req->allocated_count; i++) {
        free(req->device_array[i].session_array);
        p4rt_api_table_free_entries(&req->device_array[i].table_info);
    }
    free(req->device_array);
    req->device_array = nullptr;
    req->allocated_count = 0;
}

extern "C" zumet p4rt_api_table_alloc_entries(p4rt_api_table_info_s *t, uint32_t n)
{
    if (!t || n == 0)
        return P4RT_RC_MISSING;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (lib().fail_table_alloc)
            return P4RT_RC_NOMEM;
    }
    free(t->entries);
    t->entries = static_cast<p4rt_api_table_entry_s *>(calloc(n, sizeof(p4rt_api_table_entry_s)));
    t->num_entries = t->entries ? n : 0;
    return t->entries ? 0 : P4RT_RC_NOMEM;
}

extern "C" p4rt_api_table_entry_s *p4rt_api_table_entry_get_index(p4rt_api_table_info_s *t, uint32_t i)
{
    if (!t || !t->entries || i >= t->num_entries)
        return nullptr;
    return &t->entries[i];
}

extern "C" p4rt_api_acl_wbb_ingress_s *p4rt_api_table_entry_get_acl_wbb_ingress(p4rt_api_table_entry_s *e)
{
    return e ? &e->entry.acl_wbb_ingress : nullptr;
}

extern "C" zumet p4rt_api_table_write(p4rt_api_table_info_s *t)
{
    if (!t)
        return P4RT_RC_MISSING;
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.mu);
    if (l.write_fail != 0)
        return l.write_fail;
    for (uint32_t i = 0; t->entries && i < t->num_entries; i++) {
        p4rt_api_table_entry_s &e = t->entries[i];
        if (e.rc == P4RT_RC_MISSING)
            continue;
        AclKey k{t->node_id, t->npu_id, std::string(reinterpret_cast<const char *>(e.entry.bytes), 20)};
        e.rc = l.write_result;
        if (e.rc != 0 && e.rc != P4RT_RC_ENTRY_PRESENT)
            continue;
        if (e.update == P4RT_API_TABLE_ENTRY_INSERT)
            l.acl[k] = e.action;
        else if (e.update == P4RT_API_TABLE_ENTRY_DELETE)
            l.acl.erase(k);
    }
    return 0;
}

extern "C" void p4rt_api_table_free_entries(p4rt_api_table_info_s *t)
{
    if (!t)
        return;
    free(t->entries);
    t->entries = nullptr;
    t->num_entries = 0;
}

extern "C" p4rt_packet_buffer_s *p4rt_packet_buf_alloc(uint16_t len)
{
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (lib().fail_packet_alloc)
            return nullptr;
    }
    auto *b = static_cast<p4rt_packet_buffer_s *>(calloc(1, sizeof(p4rt_packet_buffer_s) + len));
    if (b)
        b->tsize = sizeof(p4rt_packet_buffer_s) + len;
    return b;
}

extern "C" uint8_t *p4rt_packet_buf_get_pkt_ptr(p4rt_packet_buffer_s *buf)
{
    return buf ? buf->pkt_must_not_use : nullptr;
}

extern "C" zumet p4rt_packet_buf_inject(p4rt_packet_buffer_s *buf)
{
    if (!buf)
        return P4RT_RC_MISSING;
    Lib &l = lib();
    std::lock_guard<std::mutex> g(l.mu);
    if (l.fail_inject) {
        free(buf);  // the library keeps no refused buffer
        return P4RT_RC_PUNT_REFUSED;
    }
    uint64_t room = buf->tsize >= sizeof(p4rt_packet_buffer_s) ? buf->tsize - sizeof(p4rt_packet_buffer_s) : 0;
    size_t n = buf->packet_len <= room ? buf->packet_len : static_cast<size_t>(room);
    l.injected.push_back({buf->node_id, buf->npu_id, buf->egress_port_id, buf->submit_to_ingress,
                          std::string(reinterpret_cast<const char *>(buf->pkt_must_not_use), n)});
    if (l.injected.size() > kMaxInjectedKept)
        l.injected.pop_front();
    l.injected_total++;
    free(buf);
    return 0;
}
