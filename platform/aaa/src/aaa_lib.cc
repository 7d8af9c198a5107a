/*
 * Answers the AAA client calls from the configuration file alone, without a server. Calls that
 * need users or lists take a snapshot from load, which hands out the kept parse while the file is
 * unchanged and parses it again otherwise, and they work on that snapshot to their end.
 * Authentication compares crypt hashes, while authorization compares task permissions through
 * parse_taskmap and covers. The return code tells whether the question could be answered and the
 * result's status holds the answer, so a caller must look at both.
 */
#include "aaa_lib.h"

#include <crypt.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <openssl/crypto.h>

#include "plat_root.h"

// Carries no state: the calls only check that the pointer is not null. It comes from calloc, so it
// is released with free.
struct aaa_conn {
    int unused;
};

struct aaa_task_table {
    std::vector<std::pair<std::string, int>> tasks;
};

struct aaa_avpair_list {
    bool want_taskmap = false;
};

namespace {

// The hash is the full crypt string, salt included; tasks is the unparsed task list, empty when
// the user line has none.
struct User {
    std::string hash, tasks;
};

struct Conf {
    std::map<std::string, bool> lists;  // name -> has "local"
    std::string default_list, tty_list;
    std::map<std::string, User> users;
};

// The file as last parsed, with what identified it then: a call whose file
// is still that one (same inode, size and change times) reuses the parse,
// and any write or replacement is read again.
struct Parsed {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtim {}, ctim {};
    // Shared and const: a caller keeps using its snapshot, and iterators into it, even if another
    // thread replaces the kept parse meanwhile.
    std::shared_ptr<const Conf> conf;
};
std::mutex g_parsed_mu;
Parsed g_parsed;

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The mask 077 covers all group and other bits, so 0600 passes and 0640 leaves 040 and is refused.
// Files over 1 MiB are refused too, which bounds the buffer load allocates.
bool safe(const struct stat &st)
{
    return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0 && st.st_uid == geteuid() && st.st_size <= (1 << 20);
}

bool same_file(const Parsed &p, const struct stat &st)
{
    return p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && same_time(p.mtim, st.st_mtim) &&
           same_time(p.ctim, st.st_ctim);
}

// Reads the file; null when it is missing, unsafe or unreadable. One look
// at the path a call (not followed: a link is refused) checks its owner
// and mode and tells whether the kept parse is still the file's; it is
// opened only to be parsed again.
std::shared_ptr<const Conf> load()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/etc/aaa/aaa.conf", path, sizeof path) != 0)
        return nullptr;
    struct stat st;
    if (lstat(path, &st) != 0 || !safe(st))
        return nullptr;
    {
        // The lock covers only the comparison and the pointer copy, not the file access. Two
        // threads may therefore parse the same change at once; each returns its own result and the
        // later one is kept.
        std::lock_guard<std::mutex> g(g_parsed_mu);
        if (g_parsed.conf && same_file(g_parsed, st))
            return g_parsed.conf;
    }
    // The path may have been replaced since lstat, so a link is refused here again and the checks
    // are repeated on the opened file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    // This stat is taken before the read and is the one stored with the parse. A write during the
    // read moves the file's times on, so the next call sees a mismatch.
    if (fstat(fd, &st) != 0 || !safe(st)) {
        close(fd);
        return nullptr;
    }
    std::string text(static_cast<size_t>(st.st_size), '\0');
    ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n < 0)
        return nullptr;
    // The file may have shrunk since fstat; only the bytes that were read are parsed.
    text.resize(static_cast<size_t>(n));
    auto c = std::make_shared<Conf>();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        std::vector<std::string> w;
        std::string x;
        while (ws >> x)
            w.push_back(x);
        // Blank lines and comments are skipped, and lines that match no form below are ignored
        // without an error. If a user or list is repeated, its last line wins.
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w[0] == "methodlist" && w.size() >= 2)
            c->lists[w[1]] = w.size() >= 3 && w[2] == "local";
        else if (w[0] == "default-list" && w.size() == 2)
            c->default_list = w[1];
        else if (w[0] == "tty-author-list" && w.size() == 2)
            c->tty_list = w[1];
        else if (w[0] == "user" && w.size() >= 3)
            c->users[w[1]] = {w[2], w.size() >= 4 ? w[3] : ""};
    }
    // File times tick coarsely: a file changed within the last second may
    // change again with the same times, so its parse is kept only once it
    // has stood still that long.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::lock_guard<std::mutex> g(g_parsed_mu);
    // Whole seconds are compared: a file changed in second 100 is kept from second 102 on. Until
    // then the slot is emptied, so each call parses the file again.
    if (st.st_ctim.tv_sec + 1 < now.tv_sec)
        g_parsed = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, c};
    else
        g_parsed = {};
    return c;
}

// A null or empty name means "default". A list that is defined without "local" is refused just
// like an unknown one, as there is no other method to run.
bool list_ok(const Conf &c, const char *list)
{
    std::string l = list && *list ? list : "default";
    auto it = c.lists.find(l);
    if (it != c.lists.end())
        return it->second;
    return l == "default" && c.lists.empty();  // no lists: local by default
}

// Turns "a:1,b,a:3" into a=3 and b=0: a repeated task keeps its highest permission, an entry
// without a colon gets 0, and an empty task name is dropped.
std::map<std::string, int> parse_taskmap(const char *text)
{
    std::map<std::string, int> m;
    std::istringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        size_t colon = item.find(':');
        std::string task = item.substr(0, colon);
        int perm = colon == std::string::npos ? 0 : atoi(item.c_str() + colon + 1);
        if (!task.empty())
            m[task] = std::max(m.count(task) ? m[task] : 0, perm);
    }
    return m;
}

// Every entry must be covered. A task's own entry takes precedence over "*", even when it is
// lower: with "filesystem:0,*:4" a request for filesystem at 4 fails, while any task not named
// passes at 4.
bool covers(const char *taskmap, const aaa_task_table *t)
{
    auto m = parse_taskmap(taskmap);
    for (const auto &[task, perm] : t->tasks) {
        auto it = m.find(task);
        if (it == m.end())
            it = m.find("*");
        if (it == m.end() || it->second < perm)
            return false;
    }
    return true;
}

char *dup_or_null(const std::string &s)
{
    return strdup(s.c_str());
}

// Falls back to the name "default" when the file names no list, which list_ok accepts if no lists
// are defined. The name is not checked against the defined lists here.
int get_list(bool tty, char **out)
{
    if (!out)
        return AAA_ERR_ARG;
    auto c = load();
    if (!c)
        return AAA_ERR_CONFIG;
    std::string l = tty ? c->tty_list : c->default_list;
    if (l.empty())
        l = "default";
    *out = dup_or_null(l);
    return *out ? 0 : AAA_ERR_NOMEM;
}

// A slow AAA server, steered by tests: waits while /etc/aaa/hold exists.
void hold()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/etc/aaa/hold", path, sizeof path) != 0)
        return;
    // 6000 rounds of 10 ms give the 60 s limit.
    for (int i = 0; i < 6000 && access(path, F_OK) == 0; i++)
        usleep(10000);
}

}  // namespace

extern "C" int aaa_lib_connect(aaa_conn_t *out, int)
{
    if (!out)
        return AAA_ERR_ARG;
    *out = static_cast<aaa_conn_t>(calloc(1, sizeof(aaa_conn)));
    return *out ? 0 : AAA_ERR_NOMEM;
}

extern "C" int aaa_get_methodlist(int, int, int, int, char **out)
{
    return get_list(false, out);
}

extern "C" int aaa_tty_get_methodlist(int, int, int, int, char **out)
{
    return get_list(true, out);
}

extern "C" int aaa_authenticate(aaa_conn_t conn, int, const char *list, aaa_authen_result_t *res,
                                aaa_user_cred_t *cred, int)
{
    if (!conn)
        return AAA_ERR_NOCONN;
    if (!res || !cred || !cred->user || !cred->password)
        return AAA_ERR_ARG;
    // Waits before the file is loaded, so a change made during the hold decides the result.
    hold();
    // Set to failed before anything can return, so a caller that reads the status after an error
    // code does not find a pass.
    res->status = 2;
    auto c = load();
    if (!c)
        return AAA_ERR_CONFIG;
    if (!list_ok(*c, list))
        return AAA_ERR_NOLIST;
    auto it = c->users.find(cred->user);
    // An unknown user gets the same answer as a wrong password: return 0 with status 2.
    if (it == c->users.end())
        return 0;
    struct crypt_data cd;
    memset(&cd, 0, sizeof cd);
    // The stored hash doubles as the setting, so crypt_r takes method and salt from it. A failure
    // shows as null or as a string starting with "*". Lengths are compared first because
    // CRYPTO_memcmp reads the given count from both buffers.
    const char *h = crypt_r(cred->password, it->second.hash.c_str(), &cd);
    if (h && h[0] != '*' && strlen(h) == it->second.hash.size() &&
        CRYPTO_memcmp(h, it->second.hash.data(), it->second.hash.size()) == 0)
        res->status = 1;
    // The result h points into cd, so the wipe has to come after the comparison.
    OPENSSL_cleanse(&cd, sizeof cd);
    return 0;
}

extern "C" int aaa_add_authenticated_current_user(aaa_conn_t conn, aaa_user_cred_t *cred)
{
    if (!conn)
        return AAA_ERR_NOCONN;
    if (!cred || !cred->user)
        return AAA_ERR_ARG;
    auto c = load();
    if (!c)
        return AAA_ERR_CONFIG;
    auto it = c->users.find(cred->user);
    // The old table is freed, so it must be null or malloc'ed on entry. For an unknown user it
    // ends up null and the call still returns 0.
    free(cred->table);
    cred->table = it == c->users.end() ? nullptr : dup_or_null(it->second.tasks);
    return 0;
}

extern "C" int aaa_create_task_table(aaa_task_table_t *out, int *count)
{
    if (!out)
        return AAA_ERR_ARG;
    *out = new aaa_task_table();
    if (count)
        *count = 0;
    return 0;
}

extern "C" int aaa_add_multiple_tasks(aaa_task_table_t t, int perm, const char *const *names, int n)
{
    if (!t || (!names && n > 0))
        return AAA_ERR_ARG;
    // All names of one call get the same permission. A null name is stored as an empty task, which
    // only a "*" entry can cover, since parse_taskmap drops empty names.
    for (int i = 0; i < n; i++)
        t->tasks.emplace_back(names[i] ? names[i] : "", perm);
    return 0;
}

extern "C" int aaa_compare_tasktable_alt(const char *taskmap, aaa_task_table_t t, int, int *result, int)
{
    if (!t || !result)
        return AAA_ERR_ARG;
    *result = covers(taskmap, t) ? 1 : 0;
    return 0;
}

extern "C" int aaa_authorize(aaa_conn_t conn, int type, const char *list, aaa_author_req_t *req,
                             aaa_user_cred_t *cred, aaa_authen_result_t *res, int)
{
    if (!conn)
        return AAA_ERR_NOCONN;
    if (!cred || !cred->user || !res)
        return AAA_ERR_ARG;
    res->status = 2;
    auto c = load();
    if (!c)
        return AAA_ERR_CONFIG;
    if (!list_ok(*c, list))
        return AAA_ERR_NOLIST;
    auto it = c->users.find(cred->user);
    if (it == c->users.end())
        return 0;
    // For type 16 a missing request or table leaves the status at 2. Every other type takes the
    // path below, where being listed in the file is enough to pass.
    if (type == 16) {
        if (req && req->table && covers(it->second.tasks.c_str(), req->table))
            res->status = 1;
        return 0;
    }
    if (req && req->avpairs && req->avpairs->want_taskmap) {
        free(cred->table);
        cred->table = dup_or_null(it->second.tasks);
    }
    res->status = 1;
    return 0;
}

extern "C" int aaa_avpair_create_list(const char *, aaa_avpair_list_t *out)
{
    if (!out)
        return AAA_ERR_ARG;
    *out = new aaa_avpair_list();
    return 0;
}

extern "C" int aaa_avpair_add(int attr, int, int, int, int, aaa_avpair_list_t l)
{
    if (!l)
        return AAA_ERR_ARG;
    // Attribute 44 is the one that makes aaa_authorize fill the task map; others are accepted
    // without effect.
    if (attr == 44)
        l->want_taskmap = true;
    return 0;
}

extern "C" void aaa_free_authen_result_v2(aaa_authen_result_t *r)
{
    if (r)
        r->status = 0;
}

// Frees only the table the library filled in; user and password stay with the caller. Clearing the
// pointer makes a second call harmless.
extern "C" void aaa_free_user_cred_data2_v2(aaa_user_cred_t *c)
{
    if (!c)
        return;
    free(c->table);
    c->table = nullptr;
}

extern "C" void aaa_destroy_task_table(aaa_task_table_t t)
{
    delete t;
}

extern "C" void aaa_avpair_free_list(aaa_avpair_list_t l)
{
    delete l;
}

extern "C" int aaa_util_lookup_methodlist(const char *service, const char *type, const char *name)
{
    if (!service || !type || !name || !*name)
        return AAA_ERR_ARG;
    auto c = load();
    if (!c)
        return AAA_ERR_CONFIG;
    // Looks only at whether the name is defined, so a list without "local" is found here although
    // list_ok refuses it.
    return c->lists.count(name) ? 0 : AAA_ERR_NOLIST;
}

extern "C" const char *aaa_strerror(int status)
{
    switch (status) {
    case 0:
        return "Success";
    case AAA_ERR_NOCONN:
        return "No connection to the AAA service";
    case AAA_ERR_CONFIG:
        return "AAA configuration file missing or unsafe";
    case AAA_ERR_NOLIST:
        return "Unknown method list";
    case AAA_ERR_ARG:
        return "Invalid argument";
    case AAA_ERR_NOMEM:
        return "Out of memory";
    default:
        return "Unknown AAA error";
    }
}
