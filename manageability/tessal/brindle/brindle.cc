// Secure-object store client: logins against the credentials file (bcrypt
// hashes through crypt(3)), session tables, and object calls with the
// application's name prefix. The prefix carries the user name's length
// ("3:bob_"), so no two (user, object) pairs name the same stored object.
#include "brindle/brindle.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <crypt.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/random.h>
#include <thread>
#include <unistd.h>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <openssl/crypto.h>

#include "brindle_store.h"
#include "kit/tessallog.h"
#include "plat_root.h"

namespace brindle {

namespace {

using Clock = std::chrono::steady_clock;

struct AppInfo {
    uint32_t App_id;
    std::string App_name;  // the object-name prefix
};

struct Session {
    uint32_t app;
    AppInfo info;
    Clock::time_point expires;
};

std::mutex g_mu;
std::map<std::string, Session> g_sessions;    // token -> session
std::map<uint32_t, std::string> g_app_token;  // application -> token

// Bad logins: after kFreeFailures within the window each further bad login
// waits, doubling up to kMaxDelay.
constexpr int kFreeFailures = 3;
constexpr auto kWindow = std::chrono::seconds(60);
constexpr int kMaxDelayMs = 2000;
int g_failures;
Clock::time_point g_window_start;

void note_failure()
{
    int delay_ms = 0;
    {
        std::lock_guard<std::mutex> g(g_mu);
        Clock::time_point now = Clock::now();
        if (now - g_window_start > kWindow) {
            g_window_start = now;
            g_failures = 0;
        }
        int over = ++g_failures - kFreeFailures;
        if (over > 0)
            delay_ms = std::min(kMaxDelayMs, 125 << std::min(over - 1, 4));
    }
    if (delay_ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
}

bool read_file(const char *platform_path, std::string *out, bool *opened)
{
    char path[PLAT_PATH_MAX];
    *opened = false;
    if (plat_path(platform_path, path, sizeof path) != 0)
        return false;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    *opened = true;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && out->size() < (1u << 20))
        out->append(buf, static_cast<size_t>(n));
    close(fd);
    return n == 0;
}

bool password_matches(const std::string &pwd, const std::string &hash)
{
    if (hash.rfind("$2", 0) != 0)  // bcrypt hashes only
        return false;
    struct crypt_data cd;
    memset(&cd, 0, sizeof cd);
    const char *h = crypt_r(pwd.c_str(), hash.c_str(), &cd);
    bool ok = h && strlen(h) == hash.size() && CRYPTO_memcmp(h, hash.data(), hash.size()) == 0;
    OPENSSL_cleanse(&cd, sizeof cd);
    return ok;
}

std::string new_token()
{
    uint64_t v = 0;
    while (v == 0) {
        if (getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v))
            v = 0;
    }
    return std::to_string(v);
}

std::string prefix_of(const std::string &user)
{
    return std::to_string(user.size()) + ":" + user + "_";
}

// The session of a live token.
bool find_token(const std::string &token, uint32_t *app, std::string *prefix)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_sessions.find(token);
    if (it == g_sessions.end())
        return false;
    if (Clock::now() >= it->second.expires) {
        g_app_token.erase(it->second.app);
        g_sessions.erase(it);
        return false;
    }
    *app = it->second.app;
    *prefix = it->second.info.App_name;
    return true;
}

}  // namespace

int64_t TokenLifetime()
{
    const char *v = plat_fact("brindle_token_lifetime", "3600");
    long long n = strtoll(v, nullptr, 10);
    return n > 0 ? n : 3600;
}

LoginResult BrindleLogin(const std::string &user, const std::string &pwd)
{
    std::string text;
    bool opened = false;
    bool ok = read_file("/pkg/bin/brin_app_config.json", &text, &opened);
    if (!opened) {
        printf("Failed json open\n");
        return {"0", kRefused, "Login failed"};
    }
    if (!ok) {
        printf("read failed\n");
        return {"0", kRefused, "Login failed"};
    }
    google::protobuf::Struct doc;
    (void)google::protobuf::util::JsonStringToMessage(text, &doc);
    const google::protobuf::Value *entry = nullptr;
    auto creds = doc.fields().find("creds");
    if (creds != doc.fields().end() && creds->second.has_list_value()) {
        for (const auto &v : creds->second.list_value().values()) {
            if (!v.has_struct_value())
                continue;
            auto u = v.struct_value().fields().find("username");
            if (u != v.struct_value().fields().end() && u->second.string_value() == user) {
                entry = &v;
                break;
            }
        }
    }
    if (!entry) {
        note_failure();
        return {"0", kRefused, "Username Mismatch"};
    }
    const auto &f = entry->struct_value().fields();
    auto h = f.find("password");
    auto id = f.find("app_id");
    double app_id = id != f.end() ? id->second.number_value() : 0;
    if (h == f.end() || !password_matches(pwd, h->second.string_value()) || app_id < 1 || app_id > 1e9) {
        printf("passsword incorrect\n");
        note_failure();
        return {"0", kRefused, "Password Mismatch"};
    }
    uint32_t n = static_cast<uint32_t>(app_id) - 1;
    std::lock_guard<std::mutex> g(g_mu);
    Clock::time_point expires = Clock::now() + std::chrono::seconds(TokenLifetime());
    std::string t;
    auto at = g_app_token.find(n);
    if (at != g_app_token.end() && g_sessions.count(at->second)) {
        t = at->second;
    } else {
        t = new_token();
        g_app_token[n] = t;
    }
    g_sessions[t] = {n, {n, prefix_of(user)}, expires};
    return {t, kOk, "Login Successful"};
}

Result BrindleWrite(const std::string &token, const std::string &so, const std::string &content)
{
    if (so.empty()) {
        printf("Incorrect So Name\n");
        return {kNoName, "Write Failed No SoName"};
    }
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix)) {
        printf("Incorrect Token\n");
        return {kRefused, "Incorrect token"};
    }
    uint32_t c = brindle_write(app, (prefix + so).c_str(), content.c_str());
    if (c == BRINDLE_OK)
        return {kOk, "Write Successful"};
    return {static_cast<int32_t>(c), "Write Failed"};
}

Result BrindleUpdate(const std::string &token, const std::string &so, const std::string &content)
{
    if (so.empty()) {
        printf("Incorrect So Name\n");
        return {kNoName, "Update Failed No SoName"};
    }
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix)) {
        printf("Incorrect Token\n");
        return {kRefused, "Incorrect token"};
    }
    uint32_t c = brindle_update(app, (prefix + so).c_str(), content.c_str());
    if (c == BRINDLE_OK)
        return {kOk, "Update Successful"};
    return {static_cast<int32_t>(c), "Update Failed"};
}

Result BrindleRead(const std::string &token, const std::string &so, std::string *content)
{
    *content = "NONE";
    if (so.empty())
        return {kRefused, "Incorrect So Name"};
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix))
        return {kRefused, "Incorrect Token"};
    uint32_t c = 0;
    char *text = brindle_read(app, (prefix + so).c_str(), &c);
    if (text && *text) {
        *content = text;
        free(text);
        return {static_cast<int32_t>(c), "Read Successful"};
    }
    free(text);
    return {static_cast<int32_t>(c), "Read Failed"};
}

Result BrindleDelete(const std::string &token, const std::string &so)
{
    if (so.empty())
        return {kNoName, "Incorrect So Name"};
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix))
        return {kRefused, "Incorrect Token"};
    uint32_t c = brindle_delete(app, (prefix + so).c_str());
    if (c == BRINDLE_OK)
        return {kOk, " Delete Successful"};
    return {static_cast<int32_t>(c), "Delete Failed"};
}

Result BrindleListCount(const std::string &token, const std::string &, int32_t *count)
{
    *count = 0;
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix))
        return {kRefused, "Incorrect Token"};
    int32_t k = -1;
    uint32_t c = brindle_list_count(app, prefix.c_str(), &k);
    if (k < 0)
        return {static_cast<int32_t>(c), "Failed to get list count"};
    *count = k;
    return {static_cast<int32_t>(c), "List count fetched"};
}

Result BrindleListDetail(const std::string &token, const std::string &, std::vector<So_Name_List> *out)
{
    out->clear();
    uint32_t app;
    std::string prefix;
    if (!find_token(token, &app, &prefix))
        return {kRefused, "Token MisMatch"};
    int32_t k = 0;
    uint32_t c = brindle_list_count(app, prefix.c_str(), &k);
    if (c == 0 || k <= 0)
        return {kNoName, "Count zero,No secure objects"};
    std::vector<char *> names(static_cast<size_t>(k), nullptr);
    brindle_list_soname(app, prefix.c_str(), names.data(), k);
    for (int32_t i = 0; i < k; i++) {
        std::string n = names[static_cast<size_t>(i)] ? names[static_cast<size_t>(i)] : "";
        free(names[static_cast<size_t>(i)]);
        // The prefix is unambiguous: only the leading one is ours.
        if (n.compare(0, prefix.size(), prefix) == 0)
            n.erase(0, prefix.size());
        out->push_back({i + 1, n});
    }
    return {kOk, "Successfully fetched SO list"};
}

}  // namespace brindle
