/*
 * Turns the paths of SCP requests into platform paths and decides whether they may be read or
 * written. parse_path() splits a request into user, host and file; check_path() normalizes the
 * file path, compares it with the allowed areas, maps it and refuses one that leads through a
 * link. Mapping is done by scp_platform_path(), which also serves scp_open(), the wildcard search
 * and the choice of a default file system. Paths keep their router form, such as "/disk0:/a",
 * until that mapping, so the area lists are written for the router form.
 */
#include "scp_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "plat_root.h"
#include "rmf.h"
#include "scp_debug.h"
#include "ssh_msg.h"
#include "vesk_file_validate.h"

namespace {

// The entries carry no colon because they are compared as prefixes: "/disk0" covers "/disk0:/cfg".
// Reading and writing differ, for example "/misc/x" can be read, but under "/misc" only the three
// listed folders can be written.
const char *const kReadable[] = {"/disk0",        "/harddisk", "/disk1",    "/disk2",
                                 "/disk3",        "/disk4",    "/borrelsys", "/install/tmp_staging",
                                 "/misc",         "/tmp",      "/mnt/ecu",  "/net",
                                 "/lcdisk0",      "/bootflash", "/nvram",   "/var/vesk/disk1",
                                 "/var/vesk/scratch", "var/vesk"};
const char *const kWritable[] = {"/disk0",          "/harddisk",    "/disk1",        "/disk2",
                                 "/borrelsys",      "/apphost",     "/misc/app_host", "/install/tmp_staging",
                                 "/misc/scratch",   "/misc/disk1",  "/disk3",        "/disk4",
                                 "/tmp",            "/mnt/ecu",     "/net",          "/lcdisk0",
                                 "/bootflash",      "/nvram",       "/install/instmgr_cache",
                                 "/var/vesk/disk1", "/var/vesk/scratch", "/var/vesk"};

// Needs a normalized path, as only its beginning is compared. A mode other than read or write
// matches nothing.
bool in_list(const std::string &p, int mode)
{
    auto has = [&](const char *const *l, size_t n) {
        for (size_t i = 0; i < n; i++)
            if (p.compare(0, strlen(l[i]), l[i]) == 0)
                return true;
        return false;
    };
    if (mode == SCP_CHECK_READ)
        return has(kReadable, sizeof kReadable / sizeof *kReadable);
    if (mode == SCP_CHECK_WRITE)
        return has(kWritable, sizeof kWritable / sizeof *kWritable);
    return false;
}

// Splits at slashes and drops empty pieces, so "/a//b/" gives "a" and "b", and "/" gives nothing.
std::vector<std::string> elements(const std::string &p)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos)
            j = p.size();
        if (j > i)
            out.push_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

// Maps the elements of a path without "/net": a first "<fs>:" element
// becomes the file system's folder.
bool map_local(const std::vector<std::string> &el, size_t from, std::string *out)
{
    std::string r;
    for (size_t i = from; i < el.size(); i++) {
        const std::string &e = el[i];
        // The size test keeps a lone ":" from becoming an empty file system name; the check
        // further down then refuses it.
        if (i == from && e.size() > 1 && e.back() == ':') {
            const char *folder = vesk_fs_folder(e.substr(0, e.size() - 1).c_str());
            if (!folder)
                return false;
            r += folder;
            continue;
        }
        // A colon inside the first element, as in "a:b", names no file system and is refused. In
        // later elements a colon is an ordinary character.
        if (e.find(':') != std::string::npos && i == from)
            return false;
        r += "/" + e;
    }
    *out += r;
    return true;
}

// True when no existing element of the platform path is a link (or, but
// for the last, anything but a folder).
bool reaches_without_link(const std::string &plat)
{
    // Walks down from the platform root one folder at a time, each opened relative to the one
    // before, so every element is looked at by itself. A missing element ends the walk with
    // success, which lets a new file be named as a target.
    std::vector<std::string> el = elements(plat);
    int fd = open(plat_root(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    for (size_t i = 0; i < el.size(); i++) {
        struct stat sb;
        if (fstatat(fd, el[i].c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) {
            close(fd);
            return errno == ENOENT;
        }
        if (S_ISLNK(sb.st_mode) || (i + 1 < el.size() && !S_ISDIR(sb.st_mode))) {
            close(fd);
            return false;
        }
        if (i + 1 == el.size())
            break;
        // O_NOFOLLOW repeats the link test at the open itself, in case the element was replaced
        // after fstatat() looked at it.
        int next = openat(fd, el[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    close(fd);
    return true;
}

}  // namespace

// Decides between a local path and "[user@]host:file". For "user@[::1]:/f" the colons inside the
// brackets are skipped and the one at index 10 splits it into user "user", host "::1", file "/f"
// and name "f". Returns -1 for a null or overlong path, with the record left empty.
int parse_path(const char *path, scp_path *rec)
{
    *rec = scp_path{};
    char **fs = nullptr;
    int nfs = 0;
    if (platform_get_fslist(&fs, &nfs) != 0)
        SCPPATH_DEBUG("(%s) platform_get_fslist returned NULL", "parse_path");
    if (!path || strlen(path) > SCP_PATH_MAX) {
        platform_free_fslist(fs, nfs);
        return -1;
    }
    std::string p = path;
    size_t colon = std::string::npos;
    // A path that starts with a slash or a colon is local, so no host is searched for.
    if (!p.empty() && p[0] != '/' && p[0] != ':') {
        bool bracket = false;
        for (size_t i = 0; i < p.size(); i++) {
            char c = p[i];
            if (c == '@' && i + 1 < p.size() && p[i + 1] == '[')
                bracket = true;
            else if (c == ']')
                bracket = false;
            else if (c == '/' && !bracket)
                break;
            else if (c == ':' && !bracket) {
                colon = i;
                break;
            }
        }
    }
    if (colon != std::string::npos) {
        std::string dev = p.substr(0, colon);
        for (int i = 0; i < nfs; i++) {
            size_t n = strlen(fs[i]);
            // Listed names have one character before and one after the bare name: "/disk0:" is
            // compared as "disk0". So "disk0:/x" is taken as the local "/disk0:/x" and not as a
            // file on a host called disk0.
            if (n >= 2 && dev == std::string(fs[i] + 1, n - 2)) {
                p = "/" + p;
                colon = std::string::npos;
                break;
            }
        }
    }
    platform_free_fslist(fs, nfs);
    if (colon == std::string::npos) {
        rec->local = true;
        rec->file = p;
    } else {
        rec->file = p.substr(colon + 1);
        std::string who = p.substr(0, colon);
        // The last "@" separates user and host, so a user name may itself contain one.
        size_t at = who.rfind('@');
        if (at != std::string::npos) {
            rec->user = who.substr(0, at);
            who = who.substr(at + 1);
        }
        if (who.size() >= 2 && who.front() == '[' && who.back() == ']')
            who = who.substr(1, who.size() - 2);
        rec->host = who;
    }
    size_t slash = rec->file.rfind('/');
    // A path that ends in a slash gives an empty name.
    rec->name = slash == std::string::npos ? rec->file : rec->file.substr(slash + 1);
    if (!rec->local)
        SCPPATH_DEBUG("(%s) remote-file:%s, remote-filename:%s", "parse_path", rec->file.c_str(), rec->name.c_str());
    return 0;
}

// Tries the candidates in order and returns the first that maps to an existing place, in router
// form. If none does, the result is "/".
std::string scp_default_filesys()
{
    for (const char *fs : {"/slot0:", "/harddisk:", "/disk0a:/usr", "/bootflash:"}) {
        std::string plat;
        struct stat sb;
        char host[PLAT_PATH_MAX];
        if (scp_platform_path(fs, &plat) && plat_path(plat.c_str(), host, sizeof host) == 0 && stat(host, &sb) == 0)
            return fs;
    }
    return "/";
}

// Splits a local path into file system and remaining file. "/disk0:/a/b" gives "/disk0:" and
// "a/b", while "/tmp/x" gives "/tmp" and "x". Without a colon the path is taken relative to PWD:
// "c.txt" under "/disk0:/usr" gives "/disk0:" and "usr/c.txt".
void parse_local_path(const std::string &path, std::string *filesys, std::string *file)
{
    auto strip = [](std::string s) {
        size_t i = s.find_first_not_of('/');
        return i == std::string::npos ? std::string() : s.substr(i);
    };
    if (path.compare(0, 5, "/tmp/") == 0) {
        *filesys = "/tmp";
        *file = path.substr(5);
    } else {
        std::string p = !path.empty() && path[0] == '/' ? path.substr(1) : path;
        size_t colon = p.find(':');
        if (colon != std::string::npos && p != "$PWD") {
            *filesys = p.substr(0, colon + 1);
            *file = strip(p.substr(colon + 1));
        } else {
            const char *pwd = getenv("PWD");
            // When PWD is not set, the default file system stands in as the base.
            std::string base = pwd ? pwd : scp_default_filesys();
            std::string rel = p == "$PWD" ? std::string() : p;
            size_t bc = base.find(':');
            std::string rest;
            if (bc == std::string::npos) {
                *filesys = base;
            } else {
                *filesys = base.substr(0, bc + 1);
                rest = strip(base.substr(bc + 1));
            }
            *file = rest.empty() ? rel : rel.empty() ? rest : rest + "/" + rel;
        }
        if (filesys->empty() || (*filesys)[0] != '/')
            *filesys = "/" + *filesys;
        // "/flash:" is an alias, replaced by whichever default file system is present.
        if (filesys->compare(0, 7, "/flash:") == 0)
            *filesys = scp_default_filesys();
    }
    SCPPATH_DEBUG("%s - filesys:'%s', file:'%s', path:'%s'", "parse_local_path", filesys->c_str(), file->c_str(),
                  path.c_str());
}

// Resolves "." and ".." by text alone, without looking at the disk. A ".." at the top is ignored,
// so "/a/../../b" becomes "/b". The result starts with a slash and has no trailing one, except for
// "/" itself.
std::string scp_normalize_path(const std::string &path)
{
    std::vector<std::string> out;
    for (const std::string &e : elements(path)) {
        if (e == ".")
            continue;
        if (e == "..") {
            if (!out.empty())
                out.pop_back();
            continue;
        }
        out.push_back(e);
    }
    std::string r;
    for (const std::string &e : out)
        r += "/" + e;
    return r.empty() ? "/" : r;
}

std::string scp_unescape_path(const std::string &path)
{
    std::string r;
    for (size_t i = 0; i < path.size(); i++) {
        // Only a backslash before one of the listed characters is dropped: "a\$b" becomes "a$b",
        // but "a\b" stays. The index skips to the escaped character, so a double backslash gives
        // one and does not start another escape.
        if (path[i] == '\\' && i + 1 < path.size() && strchr("\"#$;\\", path[i + 1]))
            i++;
        r += path[i];
    }
    return r;
}

// Judges a path on another node by the part behind the node name: for "/net/node0/disk0:/a" that
// is "/disk0:/a", tested against the same lists. The node must be known and its folder must open.
// Without anything behind the name the rest is empty and is refused.
int check_net_path(const std::string &path, int mode)
{
    size_t n = path.find("node");
    if (n == std::string::npos) {
        SCPPATH_DEBUG("(%s) Path is invalid", "check_path");
        return 0;
    }
    size_t end = path.find('/', n);
    std::string node = path.substr(n, end == std::string::npos ? std::string::npos : end - n);
    if (node.empty() || node.size() > 32) {
        SCPPATH_DEBUG("(%s) Node string under /net is invalid", "check_path");
        return 0;
    }
    SCPPATH_DEBUG("(%s) Node under net is %s", "check_path", node.c_str());
    uint32_t id;
    DIR *d = nullptr;
    if (platform_get_nodeid_from_node_name(node.c_str(), &id) != 0 || !(d = procfs_opendir_proc(node.c_str()))) {
        SCPPATH_DEBUG("(%s) No such node exists under /net", "check_path");
        return 0;
    }
    closedir(d);
    std::string rest = end == std::string::npos ? std::string() : path.substr(end);
    SCPPATH_DEBUG("(%s) Directory under net is %s", "check_path", rest.c_str());
    return in_list(rest, mode) ? 1 : 0;
}

// Returns 1 if the path may be used in the given mode, otherwise 0 with the reason in *why, which
// is empty on success.
int check_path(const scp_path *rec, int mode, std::string *why)
{
    why->clear();
    if (!rec) {
        SCPPATH_DEBUG("(%s) Path is NULL", "check_path");
        *why = "Path is NULL";
        return 0;
    }
    SCPPATH_DEBUG("(%s) file path: %s", "check_path", rec->file.c_str());
    const char *refusal = mode == SCP_CHECK_READ ? "Cannot read from system files path:" : "Cannot write to system files path:";
    if (rec->file.size() > SCP_PATH_MAX) {
        *why = std::string(refusal) + " path longer than 255 characters";
        return 0;
    }
    SCPPATH_DEBUG("(%s) Relative path: %s and its len is %d", "check_path", rec->file.c_str(),
                  static_cast<int>(rec->file.size()));
    // Must come before the comparison with the lists, which look only at the beginning:
    // "/disk0/../etc" would match "/disk0", but becomes "/etc" here.
    std::string p = scp_normalize_path(rec->file);
    SCPPATH_DEBUG("(%s) Absolute path: %s", "check_path", p.c_str());
    if (mode != SCP_CHECK_READ && mode != SCP_CHECK_WRITE) {
        *why = refusal;
        return 0;
    }
    if (p.compare(0, 4, "/net") == 0) {
        if (!check_net_path(p, mode)) {
            *why = std::string(refusal) + " " + p;
            return 0;
        }
    } else if (!in_list(p, mode)) {
        SSH_LOG(sshd, err_file_path, refusal, p.c_str());
        *why = std::string(refusal) + " " + p;
        return 0;
    }
    // The areas are judged by name; the file must also be reached there,
    // not through a link to somewhere else.
    std::string plat;
    if (!scp_platform_path(p, &plat) || !reaches_without_link(plat)) {
        SSH_LOG(sshd, err_file_path, refusal, p.c_str());
        *why = std::string(refusal) + " " + p;
        return 0;
    }
    return 1;
}

// Maps a router path to a platform path, replacing a "<fs>:" element by its folder, either first
// in the path or first after "/net/<node>". On false, *out may hold just the node part and must
// not be used.
bool scp_platform_path(const std::string &router_path, std::string *out)
{
    out->clear();
    std::vector<std::string> el = elements(scp_normalize_path(router_path));
    if (el.size() >= 2 && el[0] == "net") {
        uint32_t id;
        if (platform_get_nodeid_from_node_name(el[1].c_str(), &id) != 0)
            return false;
        *out = "/net/" + el[1];
        if (!map_local(el, 2, out))
            return false;
    } else if (!map_local(el, 0, out)) {
        return false;
    }
    // No elements at all means the root.
    if (out->empty())
        *out = "/";
    return true;
}

int scp_open(const std::string &router_path, int flags, unsigned mode)
{
    std::string plat;
    if (!scp_platform_path(router_path, &plat)) {
        // A path that cannot be mapped looks to the caller like a missing file, through errno as
        // with a failed open.
        errno = ENOENT;
        return -1;
    }
    return vesk_file_open(plat.c_str(), flags, static_cast<mode_t>(mode));
}

namespace {

void find_in(const std::string &dir, const std::string &rel, const std::vector<std::string> &pat, size_t at,
             std::vector<scp_found> *out)
{
    int fd = scp_open(dir, O_RDONLY | O_DIRECTORY, 0);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        // fdopendir() takes over the descriptor only on success, so a failure leaves it to be
        // closed here.
        if (fd >= 0)
            close(fd);
        fprintf(stderr, "open %s failed\n", dir.c_str());
        return;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (struct dirent *e = readdir(d)) {
        if (fnmatch(pat[at].c_str(), e->d_name, 0) != 0)
            continue;
        struct stat sb;
        // Links are not followed, so a link to a folder counts as a file: it can be reported at
        // the last level but is not entered.
        if (fstatat(dirfd(d), e->d_name, &sb, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        entries.emplace_back(e->d_name, S_ISDIR(sb.st_mode));
    }
    // The names are collected and the folder closed before going deeper, so nesting does not pile
    // up open descriptors.
    closedir(d);
    std::sort(entries.begin(), entries.end());
    for (const auto &[name, is_dir] : entries) {
        std::string path = (dir == "/" ? "" : dir) + "/" + name;
        std::string r = rel.empty() ? name : rel + "/" + name;
        if (at + 1 < pat.size()) {
            // fnmatch() without flags lets "*" match "." and ".." too; entering them would search
            // the same folder again or climb out of it.
            if (is_dir && name != "." && name != "..")
                find_in(path, r, pat, at + 1, out);
        } else if (!is_dir) {
            out->push_back({false, path, r});
        }
    }
}

}  // namespace

// Appends to *out and returns only the number of new entries, so results of several searches can
// share one list. A pattern without elements, such as "/", finds nothing.
size_t scp_find_files(const std::string &dir, const std::string &pattern, std::vector<scp_found> *out)
{
    std::vector<std::string> pat = elements(pattern);
    size_t before = out->size();
    if (!pat.empty())
        find_in(dir, "", pat, 0, out);
    return out->size() - before;
}
