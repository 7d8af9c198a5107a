// Service publication: a service name is a link to a channel's socket.
#include "qsm.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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

}  // namespace

extern "C" int qsm_add_service(int chan, const char *chan_name, const char *service, uint32_t scope)
{
    std::string own;
    if (!chan_name || !service || scope == 0 || strcmp(chan_name, service) == 0 ||
        !evm_impl::chan_lookup(chan, &own) || own != chan_name)
        return EINVAL;
    std::string target, link;
    int rc = host_paths(chan_name, service, &target, &link);
    if (rc != 0)
        return rc;
    if (plat_mkdirs_for(link.c_str()) != 0)
        return errno;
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

extern "C" int qsm_delete_service(int chan, const char *chan_name, const char *service, uint32_t)
{
    if (chan <= 0 || !chan_name || !service)
        return EINVAL;
    std::string target, link;
    int rc = host_paths(chan_name, service, &target, &link);
    if (rc != 0)
        return rc;
    char cur[PLAT_PATH_MAX];
    ssize_t n = readlink(link.c_str(), cur, sizeof cur - 1);
    if (n < 0)
        return ENOENT;
    cur[n] = 0;
    if (target != cur)
        return ENOENT;
    if (unlink(link.c_str()) != 0)
        return errno;
    return 0;
}
