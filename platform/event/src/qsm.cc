// Service publication: a service name is a link to a channel's socket.
//
// Every-node publication: <service> -> channel socket.
// Node publication: <service>@<node> -> channel socket, and <service> ->
// <service>@<node> while no every-node publication holds the name, so a
// client of another node sees whose it is and is refused.
#include "qsm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "event_impl.h"
#include "plat_root.h"

namespace {

int host_paths(const char *chan_name, const char *service, std::string *target, std::string *link)
{
    char a[PLAT_PATH_MAX], b[PLAT_PATH_MAX];
    if (plat_path(chan_name, a, sizeof a) != 0 || plat_path(service, b, sizeof b) != 0)
        return errno;
    *target = a;
    *link = b;
    return 0;
}

// Node names hold '/', which a file name cannot.
std::string node_link(const std::string &link, const char *node)
{
    std::string s = link + "@";
    for (const char *p = node; *p; p++) {
        if (*p == '/')
            s += "%2F";
        else if (*p == '%')
            s += "%25";
        else
            s += *p;
    }
    return s;
}

bool read_link(const std::string &path, std::string *out)
{
    char cur[PLAT_PATH_MAX];
    ssize_t n = readlink(path.c_str(), cur, sizeof cur - 1);
    if (n < 0)
        return false;
    cur[n] = 0;
    *out = cur;
    return true;
}

// The link target names a node publication of `link`.
bool is_node_target(const std::string &link, const std::string &target)
{
    return target.size() > link.size() && target.compare(0, link.size(), link) == 0 && target[link.size()] == '@';
}

int place_link(const std::string &target, const std::string &link)
{
    static unsigned seq;
    char tmp[PLAT_PATH_MAX];
    int n = snprintf(tmp, sizeof tmp, "%s.qsm.%ld.%u", link.c_str(), (long)getpid(),
                     __atomic_fetch_add(&seq, 1, __ATOMIC_RELAXED));
    if (n < 0 || (size_t)n >= sizeof tmp)
        return ENAMETOOLONG;
    unlink(tmp);
    if (symlink(target.c_str(), tmp) != 0)
        return errno;
    if (rename(tmp, link.c_str()) != 0) {
        int e = errno;
        unlink(tmp);
        return e;
    }
    return 0;
}

// Removes path when it links to target; 0 or ENOENT.
int unlink_if(const std::string &path, const std::string &target)
{
    std::string cur;
    if (!read_link(path, &cur) || cur != target)
        return ENOENT;
    if (unlink(path.c_str()) != 0)
        return errno;
    return 0;
}

}  // namespace

extern "C" int qsm_add_service(int chan, const char *chan_name, const char *service, uint32_t scope)
{
    std::string own;
    if (!chan_name || !service || (scope != QSM_SCOPE_ALL && scope != QSM_SCOPE_NODE) ||
        strcmp(chan_name, service) == 0 || !evm_impl::chan_lookup(chan, &own) || own != chan_name)
        return EINVAL;
    std::string target, link;
    int rc = host_paths(chan_name, service, &target, &link);
    if (rc != 0)
        return rc;
    if (plat_mkdirs_for(link.c_str()) != 0)
        return errno;
    if (scope == QSM_SCOPE_ALL)
        return place_link(target, link);
    std::string mine = node_link(link, plat_node_name());
    rc = place_link(target, mine);
    if (rc != 0)
        return rc;
    // A live every-node publication keeps the bare name; a stale one
    // (its channel gone) does not.
    std::string cur;
    struct stat st;
    if (read_link(link, &cur) && !is_node_target(link, cur) && stat(link.c_str(), &st) == 0)
        return 0;
    return place_link(mine, link);
}

extern "C" int qsm_delete_service(int chan, const char *chan_name, const char *service, uint32_t scope)
{
    if (chan <= 0 || !chan_name || !service)
        return EINVAL;
    std::string target, link;
    int rc = host_paths(chan_name, service, &target, &link);
    if (rc != 0)
        return rc;
    if (scope != QSM_SCOPE_NODE)
        return unlink_if(link, target);
    std::string mine = node_link(link, plat_node_name());
    rc = unlink_if(mine, target);
    if (rc == 0)
        unlink_if(link, mine);
    return rc;
}

extern "C" int qsm_resolve(const char *service, char *path, size_t len)
{
    if (!service || !path)
        return EINVAL;
    char host[PLAT_PATH_MAX];
    if (plat_path(service, host, sizeof host) != 0)
        return errno;
    std::string link = host;
    std::string mine = node_link(link, plat_node_name());
    std::string cur;
    const std::string *use = &link;
    if (access(mine.c_str(), F_OK) == 0)
        use = &mine;
    else if (read_link(link, &cur) && is_node_target(link, cur))
        return ENOENT;  // published for another node only
    if (use->size() >= len)
        return ENAMETOOLONG;
    memcpy(path, use->c_str(), use->size() + 1);
    return 0;
}
