/*
 * Keeps one small record per supervised program in a folder per node, so that other processes can
 * find a program's pid or a process its own managed name. The supervisor writes a record when it
 * starts the program and removes it when the program ends. A record holds the pid, that process's
 * start time and the pid of the writer. Lookups trust a record only while the start time still
 * matches /proc, so one left behind by a crash does not point to an unrelated process.
 */
#include "sysmgr_procs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "plat_io.h"
#include "plat_root.h"

namespace {

// Names become a single path component, so a slash, "." and ".." are refused to keep records
// inside the node's folder.
bool valid_name(const char *name)
{
    return name && *name && strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The node's folder of records ("/" in the node name as "_"); "" for a
// node name that cannot name a folder.
std::string node_dir(const char *node)
{
    std::string n = node ? node : plat_node_name();
    for (char &c : n)
        if (c == '/')
            c = '_';
    char buf[PLAT_PATH_MAX];
    // Checked after the replacement: "r0/1" becomes "r0_1" and passes, while ".." is refused.
    if (!valid_name(n.c_str()) || plat_path(("/var/run/sysmgr/procs/" + n).c_str(), buf, sizeof buf) != 0)
        return "";
    return buf;
}

std::string dir() { return node_dir(nullptr); }

// Start time of pid (field 22 of /proc/<pid>/stat); "" when it is gone.
std::string start_time(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the command name in parentheses and may itself contain blanks or ")", so
    // counting starts after the last ")".
    size_t close = s.rfind(')');
    if (close == std::string::npos)
        return "";
    std::istringstream f(s.substr(close + 2));
    std::string tok;
    // The first token after the name is field 3, hence the start at 3.
    for (int i = 3; i <= 22 && (f >> tok); i++)
        if (i == 22)
            return tok;
    return "";
}

// The live pid recorded in file, or 0.
pid_t live_pid(const std::string &file)
{
    std::ifstream in(file);
    long pid = 0;
    std::string st;
    if (!(in >> pid >> st) || pid <= 0)
        return 0;
    // A pid can be reused, but the new process has another start time. For a process that is gone
    // start_time gives "", which never equals st, as a successful extraction is not empty.
    return start_time(static_cast<pid_t>(pid)) == st ? static_cast<pid_t>(pid) : 0;
}

// The process that wrote the record in file (its third field), or 0.
pid_t recorder(const std::string &file)
{
    std::ifstream in(file);
    long pid = 0, by = 0;
    std::string st;
    if (!(in >> pid >> st >> by) || by <= 0)
        return 0;
    return static_cast<pid_t>(by);
}

}  // namespace

// Only builds the path; the record need not exist. len must leave room for the terminator: a path
// of 40 characters needs 41.
extern "C" int sysmgr_procs_file(const char *node, const char *name, char *buf, size_t len)
{
    if (!buf || !len || !valid_name(name))
        return EINVAL;
    std::string d = node_dir(node);
    if (d.empty())
        return EINVAL;
    std::string file = d + "/" + name;
    if (file.size() >= len)
        return ENAMETOOLONG;
    memcpy(buf, file.c_str(), file.size() + 1);
    return 0;
}

extern "C" int sysmgr_procs_set(const char *name, pid_t pid)
{
    std::string d = dir();
    if (d.empty() || !valid_name(name) || plat_mkdirs(d.c_str(), 0755) != 0)
        return -1;
    std::string file = d + "/" + name;
    // Writers of one name are serialised, so a forget reads the record it
    // removes.
    int lock = open((d + "/." + name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    // The lock file's name starts with a dot, so the folder scans below skip it.
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0)
            close(lock);
        return -1;
    }
    int rc;
    // A pid of 0 or less means forget. When the record belongs to another process or is missing,
    // the result is -1 and nothing is removed.
    if (pid <= 0) {
        // Another supervisor of the program may have recorded its own run
        // since: only a record of this caller's is forgotten.
        rc = recorder(file) == getpid() ? unlink(file.c_str()) : -1;
    } else {
        // For example "812 53011 800": pid 812, started at tick 53011, recorded by process 800.
        std::string text = std::to_string(pid) + " " + start_time(pid) + " " + std::to_string(getpid()) + "\n";
        rc = plat_replace_file(file.c_str(), text.data(), text.size(), 0644, 0);
    }
    // Closing the descriptor releases the lock.
    close(lock);
    return rc == 0 ? 0 : -1;
}

extern "C" int sysmgr_managed_pid(const char *name, pid_t *pid) { return sysmgr_node_managed_pid(nullptr, name, pid); }

// A null node means this one. *pid is set only on success.
extern "C" int sysmgr_node_managed_pid(const char *node, const char *name, pid_t *pid)
{
    std::string d = node_dir(node);
    if (d.empty() || !valid_name(name) || !pid)
        return -1;
    pid_t p = live_pid(d + "/" + name);
    if (p <= 0)
        return -1;
    *pid = p;
    return 0;
}

extern "C" int sysmgr_is_managed_pid(pid_t pid)
{
    std::string d = dir();
    DIR *dp = d.empty() || pid <= 0 ? nullptr : opendir(d.c_str());
    if (!dp)
        return -1;
    int rc = -1;
    while (struct dirent *e = readdir(dp)) {
        if (e->d_name[0] == '.')
            continue;
        // Stale records give 0, which cannot match because pid is positive here.
        if (live_pid(d + "/" + e->d_name) == pid) {
            rc = 0;
            break;
        }
    }
    closedir(dp);
    return rc;
}

extern "C" int sysmgr_get_proc_name(char *buf, uint32_t *len)
{
    if (!buf || !len || *len == 0)
        return -1;
    // Used when no live record names this process, as when it runs without a supervisor.
    std::string name = program_invocation_short_name;
    const pid_t self = getpid();
    std::string d = dir();
    if (DIR *dp = d.empty() ? nullptr : opendir(d.c_str())) {
        while (struct dirent *e = readdir(dp)) {
            if (e->d_name[0] != '.' && live_pid(d + "/" + e->d_name) == self) {
                name = e->d_name;
                break;
            }
        }
        closedir(dp);
    }
    // *len is the buffer size on entry. "broker" with 6 fails and sets *len to 7, the size needed;
    // with 7 it succeeds and sets *len to 6, the length without the terminator.
    if (name.size() >= *len) {
        *len = (uint32_t)name.size() + 1;
        return -1;
    }
    memcpy(buf, name.c_str(), name.size() + 1);
    *len = (uint32_t)name.size();
    return 0;
}
