/*
 * Path handling of the SCP server: parsing a user's path, splitting a local
 * path into its file system and file, normalising, the checks against the
 * readable and writable areas, and mapping a router path onto the platform
 * file tree, where it is opened without following links.
 */
#ifndef SCP_PATH_H
#define SCP_PATH_H

#include <stddef.h>
#include <string>
#include <vector>

/* Longest path the server accepts (a longer one is refused, never cut). */
constexpr size_t SCP_PATH_MAX = 255;

struct scp_path {
    bool local = false;
    std::string user;
    std::string host;
    std::string file;  // the file part; the whole path of a local path
    std::string name;  // after the last "/"
};

/* 0, or -1 for a missing or over-long path. */
int parse_path(const char *path, scp_path *rec);
/* Splits a local path into its file system ("/disk0:", "/tmp") and file. */
void parse_local_path(const std::string &path, std::string *filesys, std::string *file);
std::string scp_default_filesys();
/* Drops "." segments and resolves ".." against the segment before it. */
std::string scp_normalize_path(const std::string &path);
/* Removes the backslash before '"', '#', '$', ';' and '\'. */
std::string scp_unescape_path(const std::string &path);

enum { SCP_CHECK_READ = 0, SCP_CHECK_WRITE = 1 };
/*
 * 1 when the record's path may be read (mode 0) or written (mode 1): it
 * normalises into one of the mode's areas and reaches its file without a
 * link. 0 when refused; *why then holds the reason for the client.
 */
int check_path(const scp_path *rec, int mode, std::string *why);
/* The "/net/<node>/..." form: 1 when the node is known and the rest is in
 * one of the mode's areas. */
int check_net_path(const std::string &path, int mode);

/*
 * The platform path (under the runtime root) of a normalised router path:
 * a leading "<fs>:" element becomes its folder, "/net/<node>/" keeps the
 * node's folder and maps the rest the same way. False for an unknown file
 * system or node.
 */
bool scp_platform_path(const std::string &router_path, std::string *out);
/* Opens a router path (mapped, never through a link). -1 with errno. */
int scp_open(const std::string &router_path, int flags, unsigned mode);

struct scp_found {
    bool dir;
    std::string path;  // the router path
    std::string name;  // relative to the search directory
};
/* Entries under the router directory dir matching the pattern path (shell
 * wildcards per component), files only, in name order. */
size_t scp_find_files(const std::string &dir, const std::string &pattern, std::vector<scp_found> *out);

#endif
