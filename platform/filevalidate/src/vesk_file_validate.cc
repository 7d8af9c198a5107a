#include "vesk_file_validate.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plat_root.h"

namespace {

// Splits an absolute path into elements; false for a relative path or one
// holding "..". "." and empty elements are dropped.
bool split(const std::string &p, std::vector<std::string> *out)
{
    if (p.empty() || p[0] != '/')
        return false;
    out->clear();
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        std::string e = p.substr(i, j - i);
        if (e == "..")
            return false;
        if (!e.empty() && e != ".")
            out->push_back(e);
        i = j + 1;
    }
    return true;
}

int open_root()
{
    return open(plat_root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Walks elems[0..n) from the root as folders, never following a link.
int walk_dirs(const std::vector<std::string> &elems, size_t n)
{
    int fd = open_root();
    for (size_t i = 0; fd >= 0 && i < n; i++) {
        int next = openat(fd, elems[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

// The file-system table: name (without the colon) and folder, in order.
// Entries whose folder is not a clean absolute path are left out.
// Kept per thread while the fact's text stays the same: every path that
// names a file system reads the table, and the text rarely changes.
const std::vector<std::pair<std::string, std::string>> &fs_table()
{
    static thread_local std::vector<std::pair<std::string, std::string>> t;
    static thread_local std::string tab;
    static thread_local bool read = false;
    const char *text = plat_fact(VESK_FV_FS_FACT, VESK_FV_FS_DEFAULT);
    if (read && tab == text)
        return t;
    t.clear();
    tab = text;
    read = true;
    size_t i = 0;
    while (i < tab.size()) {
        size_t j = tab.find_first_of(" \t,", i);
        if (j == std::string::npos)
            j = tab.size();
        std::string e = tab.substr(i, j - i);
        i = j + 1;
        size_t eq = e.find(":=");
        std::vector<std::string> elems;
        if (eq == std::string::npos || eq == 0 || !split(e.substr(eq + 2), &elems) || elems.empty())
            continue;
        std::string clean;
        for (const std::string &x : elems)
            clean += "/" + x;
        t.emplace_back(e.substr(0, eq), clean);
    }
    return t;
}

// "<fs>:" prefix to its folder; "" when the prefix is not a file system.
std::string fs_folder(const std::string &fs)
{
    for (const auto &[name, folder] : fs_table())
        if (name == fs)
            return folder;
    return "";
}

// True when abs (clean, absolute) is one of the user file areas or below
// one. An area that is not a clean absolute path counts for nothing.
bool in_user_area(const std::string &abs)
{
    const std::string areas = plat_fact(VESK_FV_AREAS_FACT, VESK_FV_AREAS_DEFAULT);
    size_t i = 0;
    while (i < areas.size()) {
        size_t j = areas.find_first_of(" \t,", i);
        if (j == std::string::npos)
            j = areas.size();
        std::string a = areas.substr(i, j - i);
        i = j + 1;
        std::vector<std::string> elems;
        if (a.empty() || !split(a, &elems) || elems.empty())
            continue;
        std::string clean;
        for (const std::string &e : elems)
            clean += "/" + e;
        if (abs.compare(0, clean.size(), clean) == 0 && (abs.size() == clean.size() || abs[clean.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int vesk_file_validate(int mode, const char *user_path, char *abspath)
{
    if (abspath)
        abspath[0] = '\0';
    if (!user_path || !abspath || (mode != VESK_FV_READ_FILE && mode != VESK_FV_WRITE_DIR))
        return VESK_FV_ERR_ARGS;
    std::string p = user_path;
    if (p.find_first_of("*?[]|") != std::string::npos)
        return VESK_FV_ERR_WILDCARD;
    size_t colon = p.find(':');
    size_t slash = p.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
        std::string dir = fs_folder(p.substr(0, colon));
        if (dir.empty())
            return VESK_FV_ERR_FS;
        std::string rest = p.substr(colon + 1);
        p = dir + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
    }
    std::vector<std::string> elems;
    if (!split(p, &elems))
        return VESK_FV_ERR_PATH;
    std::string abs;
    for (const std::string &e : elems)
        abs += "/" + e;
    // One character appended, not a text assigned: gcc 12 takes the copy
    // into the empty string for an overlapping one (-Wrestrict).
    if (abs.empty())
        abs.push_back('/');
    if (abs.size() >= VESK_FV_ABS_MAX)
        return VESK_FV_ERR_TOO_LONG;
    if (!in_user_area(abs))
        return VESK_FV_ERR_DENIED;
    // Every element must be what it claims, never a link.
    int fd = open_root();
    if (fd < 0)
        return VESK_FV_ERR_PATH;
    for (size_t i = 0; i < elems.size(); i++) {
        struct stat sb;
        if (fstatat(fd, elems[i].c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            close(fd);
            return mode == VESK_FV_READ_FILE && i + 1 == elems.size() ? VESK_FV_ERR_NOFILE : VESK_FV_ERR_NODIR;
        }
        if (S_ISLNK(sb.st_mode)) {
            close(fd);
            return VESK_FV_ERR_LINK;
        }
        bool last = i + 1 == elems.size();
        if (last && mode == VESK_FV_READ_FILE) {
            close(fd);
            if (S_ISDIR(sb.st_mode))
                return VESK_FV_ERR_SRC_DIR;
            if (!S_ISREG(sb.st_mode))
                return VESK_FV_ERR_NOFILE;
            memcpy(abspath, abs.c_str(), abs.size() + 1);
            return VESK_FV_OK;
        }
        if (!S_ISDIR(sb.st_mode)) {
            close(fd);
            return VESK_FV_ERR_NODIR;
        }
        int next = openat(fd, elems[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return VESK_FV_ERR_NODIR;
        fd = next;
    }
    close(fd);
    if (mode == VESK_FV_READ_FILE)
        return VESK_FV_ERR_SRC_DIR;  // the root itself
    memcpy(abspath, abs.c_str(), abs.size() + 1);
    return VESK_FV_OK;
}

extern "C" int vesk_file_open(const char *abspath, int flags, mode_t mode)
{
    std::vector<std::string> elems;
    if (!abspath || !split(abspath, &elems)) {
        errno = EINVAL;
        return -1;
    }
    if (elems.empty())
        return open_root();
    int dfd = walk_dirs(elems, elems.size() - 1);
    if (dfd < 0)
        return -1;
    int fd = openat(dfd, elems.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}

extern "C" int vesk_file_open_parent(const char *abspath, char *name, size_t namelen)
{
    std::vector<std::string> elems;
    if (!abspath || !name || !split(abspath, &elems) || elems.empty() || elems.back().size() >= namelen) {
        errno = EINVAL;
        return -1;
    }
    int dfd = walk_dirs(elems, elems.size() - 1);
    if (dfd >= 0)
        memcpy(name, elems.back().c_str(), elems.back().size() + 1);
    return dfd;
}

extern "C" const char *vesk_fs_folder(const char *name)
{
    static thread_local std::string folder;
    if (!name)
        return nullptr;
    folder = fs_folder(name);
    return folder.empty() ? nullptr : folder.c_str();
}

extern "C" int platform_get_fslist(char ***list, int *count)
{
    if (!list || !count) {
        errno = EINVAL;
        return -1;
    }
    *list = nullptr;
    *count = 0;
    const auto &t = fs_table();
    if (t.empty()) {
        errno = ENOENT;
        return -1;
    }
    char **l = static_cast<char **>(calloc(t.size(), sizeof(char *)));
    if (!l)
        return -1;
    for (size_t i = 0; i < t.size(); i++) {
        std::string n = "/" + t[i].first + ":";
        l[i] = strdup(n.c_str());
        if (!l[i]) {
            platform_free_fslist(l, static_cast<int>(i));
            errno = ENOMEM;
            return -1;
        }
    }
    *list = l;
    *count = static_cast<int>(t.size());
    return 0;
}

extern "C" void platform_free_fslist(char **list, int count)
{
    if (!list)
        return;
    for (int i = 0; i < count; i++)
        free(list[i]);
    free(list);
}
