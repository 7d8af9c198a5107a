#include "oc_ifmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "plat_root.h"

namespace {

bool good_name(const char *name)
{
    if (!name)
        return false;
    const size_t n = strlen(name);
    if (n == 0 || n > 63)
        return false;
    for (size_t i = 0; i < n; i++)
        if (name[i] <= ' ' || name[i] > '~')
            return false;
    return true;
}

int map_dir(char *dir, size_t len)
{
    if (plat_path("/etc/ocoptical", dir, len) != 0)
        return ENAMETOOLONG;
    char etc[4096];
    if (plat_path("/etc", etc, sizeof etc) != 0)
        return ENAMETOOLONG;
    for (const char *d : {(const char *)etc, (const char *)dir})
        if (mkdir(d, 0755) != 0 && errno != EEXIST)
            return errno;
    return 0;
}

}  // namespace

extern "C" int oc_ifmap_p_init(void)
{
    char dir[4096];
    return map_dir(dir, sizeof dir);
}

extern "C" int oc_ifmap_publish(const char *name, uint32_t index, int add)
{
    if (add && !good_name(name))
        return EINVAL;
    char dir[4096];
    if (int e = map_dir(dir, sizeof dir))
        return e;
    const std::string path = std::string(dir) + "/ifmap";
    std::map<uint32_t, std::string> lines;
    if (FILE *f = fopen(path.c_str(), "re")) {
        char line[512];
        while (fgets(line, sizeof line, f)) {
            char *end = nullptr;
            errno = 0;
            unsigned long idx = strtoul(line, &end, 10);
            if (end == line || errno || idx > UINT32_MAX || (*end != ' ' && *end != '\t'))
                continue;
            std::string n = end + strspn(end, " \t");
            n.erase(n.find_last_not_of(" \t\r\n") + 1);
            if (!n.empty())
                lines[(uint32_t)idx] = n;
        }
        fclose(f);
    }
    if (add)
        lines[index] = name;
    else
        lines.erase(index);
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errno;
    std::string text;
    for (const auto &[i, n] : lines)
        text += std::to_string(i) + " " + n + "\n";
    const char *p = text.data();
    size_t left = text.size();
    int e = 0;
    while (left > 0 && e == 0) {
        ssize_t w = write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            e = w < 0 ? errno : EIO;
        else {
            p += w;
            left -= (size_t)w;
        }
    }
    if (e == 0 && fsync(fd) != 0)
        e = errno;
    close(fd);
    if (e == 0 && rename(tmp.c_str(), path.c_str()) != 0)
        e = errno;
    if (e != 0)
        unlink(tmp.c_str());
    return e;
}
