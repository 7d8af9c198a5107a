/*
 * Answers node lookups from configured facts and writes switchover requests to a log. Each lookup
 * parses the node list again, so no state is shared between calls and an id is valid only while
 * the list keeps its order. A caller opens a channel, passes the handle to the request and closes
 * it, but the handle is only checked for its sign. Node names of the file tree are matched against
 * the same list before a folder is opened.
 */
#include "rmf.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "plat_io.h"
#include "plat_root.h"

namespace {

std::vector<std::string> nodes()
{
    std::vector<std::string> out;
    std::string list = plat_fact("nodes", "0/RP0/CPU0,0/RP1/CPU0");
    size_t b = 0;
    while (b <= list.size()) {
        size_t e = list.find(',', b);
        std::string n = list.substr(b, e == std::string::npos ? std::string::npos : e - b);
        // Empty items take no id: "a,,b" gives a the id 0 and b the id 1.
        if (!n.empty())
            out.push_back(n);
        if (e == std::string::npos)
            break;
        b = e + 1;
    }
    return out;
}

bool failing(const char *what)
{
    return strcmp(plat_fact("rmf_fail", ""), what) == 0;
}

}  // namespace

extern "C" int rmf_node_id(const char *location, uint32_t *id)
{
    std::vector<std::string> n = nodes();
    for (size_t i = 0; location && i < n.size(); i++) {
        if (n[i] == location) {
            *id = static_cast<uint32_t>(i);
            return 0;
        }
    }
    return -1;
}

extern "C" int rmf_partner_node_id(uint32_t *id)
{
    // A partner named by the fact must be listed itself; if it is not, the lookup fails and does
    // not fall back to the search below.
    std::string p = plat_fact("partner_node", "");
    if (!p.empty())
        return rmf_node_id(p.c_str(), id);
    std::vector<std::string> n = nodes();
    for (size_t i = 0; i < n.size(); i++) {
        // Fails when the list holds no node but this one.
        if (n[i] != plat_node_name()) {
            *id = static_cast<uint32_t>(i);
            return 0;
        }
    }
    return -1;
}

extern "C" int rmf_chan_open(void)
{
    // The handle is a constant, so there is nothing for rmf_chan_close to release.
    return failing("chan") ? -1 : 1;
}

extern "C" int rmf_request_switchover(int chan, uint32_t node_id)
{
    if (chan < 0 || failing("switchover"))
        return -1;
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/log/rmf/switchover.log", path, sizeof path) != 0 || plat_mkdirs_for(path) != 0)
        return -1;
    // O_APPEND keeps earlier requests, and O_NOFOLLOW makes the open fail if the log itself is a
    // symbolic link.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    // An id outside the list is still recorded, with "?" as its location.
    std::vector<std::string> n = nodes();
    std::string line = "switchover to node " + std::to_string(node_id) + " " +
                       (node_id < n.size() ? n[node_id] : "?") + " at " + std::to_string(time(nullptr)) +
                       " (redundancy manager stand-in: nothing switched)\n";
    int rc = plat_write_all(fd, line.data(), line.size());
    close(fd);
    return rc == 0 ? 0 : -1;
}

extern "C" void rmf_chan_close(int) {}

extern "C" int rmf_node_location(uint32_t id, char *buf, size_t len)
{
    std::vector<std::string> n = nodes();
    if (!buf || id >= n.size() || n[id].size() >= len)
        return -1;
    memcpy(buf, n[id].c_str(), n[id].size() + 1);
    return 0;
}

extern "C" int platform_get_nodeid_from_node_name(const char *node_name, uint32_t *id)
{
    if (!node_name || !id || strncmp(node_name, "node", 4) != 0)
        return -1;
    std::vector<std::string> n = nodes();
    for (size_t i = 0; i < n.size(); i++) {
        // Converts each listed location forward and compares, because "_" cannot be turned back
        // into "/" without ambiguity if a location has its own underscore.
        std::string name = "node" + n[i];
        for (char &c : name)
            if (c == '/')
                c = '_';
        if (name == node_name) {
            *id = static_cast<uint32_t>(i);
            return 0;
        }
    }
    return -1;
}

extern "C" DIR *procfs_opendir_proc(const char *node_name)
{
    uint32_t id;
    if (platform_get_nodeid_from_node_name(node_name, &id) != 0 || strchr(node_name, '/')) {
        errno = ENOENT;
        return nullptr;
    }
    // Opens one component at a time from the root's descriptor, so O_NOFOLLOW applies to "net" as
    // well as to the node's folder.
    int fd = open(plat_root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char *e : {"net", node_name}) {
        if (fd < 0)
            return nullptr;
        int next = openat(fd, e, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may overwrite errno, which has to report the openat failure.
        int err = errno;
        close(fd);
        errno = err;
        fd = next;
    }
    if (fd < 0)
        return nullptr;
    // On success the stream owns the descriptor and closedir releases it; on failure it is closed
    // here.
    DIR *d = fdopendir(fd);
    if (!d)
        close(fd);
    return d;
}
