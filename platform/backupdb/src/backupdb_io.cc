// Backup-database I/O stand-in over the data store.
#include "backupdb_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Largest value, in bytes, that a restore accepts. It also sizes the line buffer there: 2 * 4096
// hex digits and 512 more for name, type and separators make 8704.
constexpr size_t kMaxValue = 4096;

zumet save_dir(dravo_conn_t conn, const std::string &dir, FILE *f, int depth)
{
    if (depth > 8)
        return 0;
    uint32_t count = 0;
    dravo_datalist_t l = nullptr;
    zumet rc = dravo_datalist(conn, dir.c_str(), nullptr, &count, &l, 0);
    // A directory that does not exist is saved as an empty one, not reported as an error.
    if (rc == DRAVO_ERR_NOT_FOUND)
        return 0;
    if (rc != 0)
        return rc;
    // Subdirectories are collected and entered after the listing has been freed, so a single
    // listing is open at a time however deep the recursion goes.
    std::vector<std::string> subdirs;
    const char *name;
    int32_t type;
    const void *data;
    uint32_t len, word;
    while (dravo_datalist_next(l, &name, &type, &data, &len, &word) == 0) {
        if (type == DRAVO_ITEM_DATATYPE_DIR) {
            subdirs.push_back(dir + name);
            continue;
        }
        fprintf(f, "%s%s\t%d\t", dir.c_str(), name, type);
        for (uint32_t i = 0; i < len; i++)
            fprintf(f, "%02x", static_cast<const uint8_t *>(data)[i]);
        fputc('\n', f);
    }
    dravo_datalist_free(l);
    for (const std::string &d : subdirs)
        if ((rc = save_dir(conn, d, f, depth + 1)) != 0)
            return rc;
    return 0;
}

}  // namespace

extern "C" zumet backupdb_io_save_subtree(dravo_conn_t conn, const char *subtree, FILE *f)
{
    if (!conn || !subtree || !f)
        return BACKUPDB_ERR_FORMAT;
    zumet rc = save_dir(conn, subtree, f, 0);
    // Pushes out what stdio still buffers, so that a failure of this last write is reported as
    // well.
    if (rc == 0 && fflush(f) != 0)
        rc = BACKUPDB_ERR_IO;
    return rc;
}

// Items are set line by line as they are read, so an error on a later line leaves the earlier
// items in place.
extern "C" zumet backupdb_io_restore_subtree(dravo_conn_t conn, const char *subtree, FILE *f)
{
    if (!conn || !subtree || !f)
        return BACKUPDB_ERR_FORMAT;
    size_t pre = strlen(subtree);
    char line[2 * kMaxValue + 512];
    while (fgets(line, sizeof(line), f)) {
        line[strcspn(line, "\n")] = 0;
        if (!*line)
            continue;
        char *t1 = strchr(line, '\t');
        char *t2 = t1 ? strchr(t1 + 1, '\t') : nullptr;
        if (!t2)
            return BACKUPDB_ERR_FORMAT;
        *t1 = 0;
        *t2 = 0;
        // This is a plain prefix compare, so subtree needs its closing "/": without it, "a/b"
        // would also admit "a/bc". A name with ".." anywhere in it is refused.
        if (strncmp(line, subtree, pre) != 0 || strstr(line, "..") || strlen(line) > 255)
            return BACKUPDB_ERR_FORMAT;
        char *end = nullptr;
        long type = strtol(t1 + 1, &end, 10);
        size_t hl = strlen(t2 + 1);
        // The tab after the type was replaced by a zero, so *end is non-zero when something other
        // than digits follows the number. An empty type reads as 0 and is refused; an odd number
        // of hex digits would leave half a byte.
        if (*end || type <= 0 || type > 7 || hl % 2 || hl / 2 > kMaxValue)
            return BACKUPDB_ERR_FORMAT;
        std::vector<uint8_t> v(hl / 2);
        for (size_t i = 0; i < v.size(); i++) {
            unsigned b;
            if (sscanf(t2 + 1 + 2 * i, "%2x", &b) != 1)
                return BACKUPDB_ERR_FORMAT;
            v[i] = static_cast<uint8_t>(b);
        }
        zumet rc = dravo_item_set(conn, line, static_cast<int32_t>(type), v.data(), static_cast<uint32_t>(v.size()), 0);
        if (rc != 0)
            return rc;
    }
    return ferror(f) ? BACKUPDB_ERR_IO : 0;
}

extern "C" int rdsfs_get_devicename(char *buf, size_t len)
{
    if (buf && len)
        buf[0] = 0;
    return ENODEV;
}
