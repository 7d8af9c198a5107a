// Secure-object store stand-in: one file per object.
#include "brindle_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "plat_io.h"
#include "plat_root.h"

namespace {

constexpr size_t kMaxName = 512;
constexpr size_t kMaxContent = 1u << 20;
std::mutex g_mu;  // keeps the transient counter and read-modify steps whole

std::string root_dir()
{
    char buf[PLAT_PATH_MAX];
    return plat_path("/var/brindle", buf, sizeof buf) == 0 ? buf : "";
}

std::string app_dir(uint32_t app)
{
    return root_dir() + "/app" + std::to_string(app);
}

// Each name's byte in two lower-case digits, written in place: a listing
// decodes every file name it reads.
std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out(s.size() * 2, '\0');
    char *o = out.data();
    for (size_t i = 0; i < s.size(); i++) {
        // Goes through unsigned char because a negative char would index before the digit table.
        unsigned char c = static_cast<unsigned char>(s[i]);
        o[2 * i] = d[c >> 4];
        o[2 * i + 1] = d[c & 15];
    }
    return out;
}

// Takes lower-case digits only, the ones hex writes; any other character gives -1.
int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reverses hex. On false, out may already be resized and partly filled, so callers must not use
// it.
bool unhex(const std::string &h, std::string *out)
{
    if (h.size() % 2)
        return false;
    out->resize(h.size() / 2);
    char *o = out->data();
    const char *p = h.data();
    for (size_t i = 0; i < out->size(); i++) {
        int a = hex_digit(p[2 * i]), b = hex_digit(p[2 * i + 1]);
        if (a < 0 || b < 0)
            return false;
        o[i] = static_cast<char>(a * 16 + b);
    }
    return true;
}

// A pending injected failure is used up by this call.
bool transient_locked()
{
    std::string p = root_dir() + "/transient";
    FILE *f = fopen(p.c_str(), "r");
    if (!f)
        return false;
    long n = 0;
    // A file without a readable number counts as 0, which means no failure is pending.
    if (fscanf(f, "%ld", &n) != 1)
        n = 0;
    fclose(f);
    if (n <= 0)
        return false;
    // The new count is written beside the file and renamed over it, so a reader finds the old
    // number or the new one and not half of it. From 2, two calls fail and the file ends at 0.
    std::string t = p + ".tmp";
    FILE *w = fopen(t.c_str(), "w");
    if (w) {
        fprintf(w, "%ld\n", n - 1);
        fclose(w);
        rename(t.c_str(), p.c_str());
    }
    return true;
}

bool name_ok(const char *name)
{
    return name && *name && strlen(name) <= kMaxName;
}

// The hex form lets any byte stand in a name: "a/b" becomes "612f62", with no slash or dot that
// could change the path.
std::string obj_path(uint32_t app, const char *name)
{
    return app_dir(app) + "/" + hex(name);
}

// Creates or replaces an object; whether it may exist already is for the caller to check. The
// caller must hold g_mu, since the temporary name is the same for every write of one object.
uint32_t put_locked(uint32_t app, const char *name, const char *content)
{
    std::string dir = app_dir(app);
    if (plat_mkdirs(dir.c_str(), 0700) != 0)
        return BRINDLE_ERR_IO;
    std::string p = obj_path(app, name), t = p + ".tmp";
    // Truncating clears what an interrupted write may have left under the temporary name.
    int fd = open(t.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return BRINDLE_ERR_IO;
    size_t len = strlen(content);
    // The data is synced before the rename, so the final name does not come to stand for content
    // that has not reached the disk.
    bool ok = plat_write_all(fd, content, len) == 0 && fsync(fd) == 0;
    close(fd);
    // On failure the temporary file is removed, and an earlier version of the object stays as it
    // was.
    if (!ok || rename(t.c_str(), p.c_str()) != 0) {
        unlink(t.c_str());
        return BRINDLE_ERR_IO;
    }
    return BRINDLE_OK;
}

bool exists(uint32_t app, const char *name)
{
    struct stat sb;
    return stat(obj_path(app, name).c_str(), &sb) == 0;
}

// The names under prefix, in order when sorted is set. A file's name is
// its object's name in hex, so the prefix is matched in hex before any
// name is decoded.
std::vector<std::string> names_locked(uint32_t app, const char *prefix, bool sorted)
{
    std::vector<std::string> out;
    DIR *d = opendir(app_dir(app).c_str());
    // An application without a folder has an empty list, not an error.
    if (!d)
        return out;
    // Each byte takes exactly two digits, so a prefix in hex matches the same names as the prefix
    // itself: "ab" looks for files starting with "6162". A null prefix matches every object.
    const std::string hp = prefix ? hex(prefix) : "";
    while (struct dirent *e = readdir(d)) {
        std::string n;
        std::string fn = e->d_name;
        // No object's file name contains a dot, so this test also drops the temporary files of
        // put_locked.
        if (fn == "." || fn == ".." || fn.find('.') != std::string::npos || fn.compare(0, hp.size(), hp) != 0 ||
            !unhex(fn, &n))
            continue;
        out.push_back(std::move(n));
    }
    closedir(d);
    if (sorted)
        std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

extern "C" int brindle_is_transient(uint32_t code)
{
    return code == BRINDLE_ERR_BUSY;
}

extern "C" uint32_t brindle_init(void)
{
    return plat_mkdirs(root_dir().c_str(), 0700) == 0 ? BRINDLE_OK : BRINDLE_ERR_IO;
}

extern "C" uint32_t brindle_write(uint32_t app, const char *name, const char *content)
{
    // Arguments are checked before the lock and the transient counter, so a bad call does not use
    // up an injected failure.
    if (!name_ok(name) || !content || strlen(content) > kMaxContent)
        return BRINDLE_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    if (transient_locked())
        return BRINDLE_ERR_BUSY;
    // The check and the write happen under one lock, so of two threads writing the same new name
    // one gets BRINDLE_ERR_EXISTS.
    if (exists(app, name))
        return BRINDLE_ERR_EXISTS;
    return put_locked(app, name, content);
}

extern "C" uint32_t brindle_update(uint32_t app, const char *name, const char *content)
{
    if (!name_ok(name) || !content || strlen(content) > kMaxContent)
        return BRINDLE_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    if (transient_locked())
        return BRINDLE_ERR_BUSY;
    // The reverse of the check in brindle_write: an update never creates an object.
    if (!exists(app, name))
        return BRINDLE_ERR_NOT_FOUND;
    return put_locked(app, name, content);
}

extern "C" char *brindle_read(uint32_t app, const char *name, uint32_t *code)
{
    uint32_t dummy;
    // Gives the code a place to go when the caller passes null, so the paths below can store it
    // without a test.
    uint32_t *c = code ? code : &dummy;
    if (!name_ok(name)) {
        *c = BRINDLE_ERR_BAD_ARG;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(g_mu);
    if (transient_locked()) {
        *c = BRINDLE_ERR_BUSY;
        return nullptr;
    }
    int fd = open(obj_path(app, name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A missing application folder also gives ENOENT and so reads as a missing object.
    if (fd < 0) {
        *c = errno == ENOENT ? BRINDLE_ERR_NOT_FOUND : BRINDLE_ERR_IO;
        return nullptr;
    }
    std::string data;
    char buf[4096];
    ssize_t n;
    // Stops soon after the limit is passed, so a huge file costs at most one buffer more than
    // kMaxContent.
    while ((n = read(fd, buf, sizeof buf)) > 0 && data.size() <= kMaxContent)
        data.append(buf, static_cast<size_t>(n));
    close(fd);
    // n is negative after a read error; a file over the limit is refused, not cut.
    if (n < 0 || data.size() > kMaxContent) {
        *c = BRINDLE_ERR_IO;
        return nullptr;
    }
    *c = BRINDLE_OK;
    return strdup(data.c_str());
}

extern "C" uint32_t brindle_delete(uint32_t app, const char *name)
{
    if (!name_ok(name))
        return BRINDLE_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    if (transient_locked())
        return BRINDLE_ERR_BUSY;
    // Deleting an object twice gives BRINDLE_ERR_NOT_FOUND the second time.
    if (unlink(obj_path(app, name).c_str()) != 0)
        return errno == ENOENT ? BRINDLE_ERR_NOT_FOUND : BRINDLE_ERR_IO;
    return BRINDLE_OK;
}

extern "C" uint32_t brindle_list_count(uint32_t app, const char *prefix, int32_t *count)
{
    if (!count)
        return BRINDLE_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    // The count is set to -1 here, so a busy store cannot be taken for an empty one.
    if (transient_locked()) {
        *count = -1;
        return BRINDLE_ERR_BUSY;
    }
    *count = static_cast<int32_t>(names_locked(app, prefix, false).size());
    return BRINDLE_OK;
}

extern "C" uint32_t brindle_list_soname(uint32_t app, const char *prefix, char **names, int32_t max)
{
    if (!names || max < 0)
        return BRINDLE_ERR_BAD_ARG;
    std::lock_guard<std::mutex> g(g_mu);
    std::vector<std::string> v = names_locked(app, prefix, true);
    // All max entries are written: those past the last name become null, and names beyond max are
    // left out. With two names and max 3, the third entry is null.
    for (int32_t i = 0; i < max; i++)
        names[i] = i < static_cast<int32_t>(v.size()) ? strdup(v[static_cast<size_t>(i)].c_str()) : nullptr;
    return BRINDLE_OK;
}
