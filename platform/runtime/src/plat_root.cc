// Runtime root, node scope and platform facts.
#include "plat_root.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Guards both the map and the loaded flag.
std::mutex g_fact_lock;
std::map<std::string, std::string> *g_facts;  // guarded by g_fact_lock; leaked on purpose
bool g_facts_loaded;

// Strips blanks, tabs and a carriage return from both ends, so files with CRLF line ends parse the
// same. A line of nothing else becomes empty.
std::string trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A program built into <checkout>/<build>/bin uses the root that
// scripts/run.sh uses by default, <checkout>/.run, so the tools run from a
// checkout reach the system it runs; any other program the fixed default.
std::string default_root()
{
    char self[PLAT_PATH_MAX];
    // readlink() adds no terminator, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return PLAT_ROOT_DEFAULT;
    std::string p(self, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    // The test slash < 4 keeps slash - 4 from wrapping. For "/home/src/build/bin/tool" the build
    // folder is "/home/src/build" and the checkout "/home/src".
    if (slash == std::string::npos || slash < 4 || p.compare(slash - 4, 4, "/bin") != 0)
        return PLAT_ROOT_DEFAULT;
    std::string build = p.substr(0, slash - 4);
    size_t up = build.rfind('/');
    if (up == std::string::npos || up == 0)
        return PLAT_ROOT_DEFAULT;
    std::string checkout = build.substr(0, up);
    // The script's presence tells a checkout from an ordinary install such as "/usr/local/bin".
    if (access((checkout + "/scripts/run.sh").c_str(), F_OK) != 0)
        return PLAT_ROOT_DEFAULT;
    return checkout + "/.run";
}

}  // namespace

extern "C" const char *plat_root(void)
{
    const char *r = getenv(PLAT_ROOT_ENV);
    if (r && *r)
        return r;
    // Worked out once, on the first call without the variable, and never freed, so the pointer
    // stays valid until exit. The variable itself is looked up on each call.
    static const std::string *fallback = new std::string(default_root());
    return fallback->c_str();
}

extern "C" int plat_path(const char *platform_path, char *out, size_t outlen)
{
    if (!platform_path || platform_path[0] != '/' || !out) {
        errno = EINVAL;
        return -1;
    }
    // Refuse ".." so a platform path can never leave the root.
    const char *p = platform_path;
    // Only a whole component counts: "/a/../b" is refused, while "/a..b" passes.
    while ((p = strstr(p, "..")) != nullptr) {
        bool start = (p == platform_path) || p[-1] == '/';
        bool end = p[2] == '\0' || p[2] == '/';
        if (start && end) {
            errno = EINVAL;
            return -1;
        }
        p += 2;
    }
    std::string root = plat_root();
    // The variable may end in slashes; they are cut because platform_path brings its own.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::string full = root + platform_path;
    // The extra 1 is for the terminator. Nothing is written to out when the path does not fit.
    if (full.size() + 1 > outlen) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, full.c_str(), full.size() + 1);
    return 0;
}

extern "C" int plat_mkdirs(const char *host_path, unsigned mode)
{
    if (!host_path || !*host_path) {
        errno = EINVAL;
        return -1;
    }
    std::string path = host_path;
    // Starts at 1 to pass over a leading slash, then makes each prefix in turn: "/a/b" gives "/a"
    // and "/a/b". An existing one is no error, so repeated or racing calls succeed.
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            std::string part = path.substr(0, i);
            if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
                return -1;
        }
    }
    return 0;
}

extern "C" int plat_mkdirs_for(const char *host_path)
{
    if (!host_path) {
        errno = EINVAL;
        return -1;
    }
    std::string path = host_path;
    size_t slash = path.rfind('/');
    // A bare name or a file directly under "/" has no parent to create.
    if (slash == std::string::npos || slash == 0)
        return 0;
    return plat_mkdirs(path.substr(0, slash).c_str(), 0755);
}

extern "C" const char *plat_node_name(void)
{
    const char *n = getenv("TESSA_NODE_NAME");
    return (n && *n) ? n : "0/RP0/CPU0";
}

extern "C" uint32_t plat_node_id(void)
{
    const char *n = getenv("TESSA_NODE_ID");
    if (!n || !*n)
        return 0;
    // Base 0 takes the notation from the text: "0x10" is 16, "010" is 8 and "10" is 10.
    return static_cast<uint32_t>(strtoul(n, nullptr, 0));
}

// Only marks the facts as old. The map is emptied by the next plat_fact() call, and that is when
// texts returned earlier cease to be valid.
extern "C" void plat_fact_reload(void)
{
    std::lock_guard<std::mutex> g(g_fact_lock);
    g_facts_loaded = false;
}

// The first call reads the whole file and later ones answer from the map. A missing file counts as
// loaded too, so one created afterwards is seen only after plat_fact_reload().
extern "C" const char *plat_fact(const char *key, const char *dflt)
{
    std::lock_guard<std::mutex> g(g_fact_lock);
    if (!g_facts)
        g_facts = new std::map<std::string, std::string>();
    if (!g_facts_loaded) {
        g_facts->clear();
        char path[PLAT_PATH_MAX];
        if (plat_path("/etc/platform.conf", path, sizeof(path)) == 0) {
            std::ifstream in(path);
            std::string line;
            while (std::getline(in, line)) {
                line = trim(line);
                if (line.empty() || line[0] == '#')
                    continue;
                // Splits at the first "=", so a value may contain more of them. When a key is
                // repeated, the last line wins.
                size_t eq = line.find('=');
                if (eq == std::string::npos)
                    continue;
                (*g_facts)[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
            }
        }
        g_facts_loaded = true;
    }
    auto it = g_facts->find(key ? key : "");
    return it == g_facts->end() ? dflt : it->second.c_str();
}

extern "C" long plat_fact_range(const char *key, long lo, long hi, long dflt)
{
    const char *text = plat_fact(key, nullptr);
    if (!text)
        return dflt;
    char *end = nullptr;
    // strtol() reports overflow only through errno and never clears it, so an old error would look
    // like a new one.
    errno = 0;
    long v = strtol(text, &end, 10);
    // The whole text must be a number: "12x" and an empty value both give dflt. Values out of
    // range are not clamped but also replaced by dflt.
    return end != text && *end == 0 && errno == 0 && v >= lo && v <= hi ? v : dflt;
}
