#include "srte_state.h"

#include <fstream>
#include <sstream>

#include "plat_root.h"

namespace srte {

namespace {

const char *const kErrNames[5] = {"encode", "authentication", "authorization", "not-ready", "other"};

void counters_text(std::ostringstream &o, const char *op, const Counters &c)
{
    o << op << " requests " << c.requests << "\n" << op << " responses " << c.responses << "\n";
    for (size_t i = 0; i < c.errors.size(); i++)
        o << op << " errors-" << kErrNames[i] << " " << c.errors[i] << "\n";
}

bool set_counter(Counters &c, const std::string &name, uint64_t v)
{
    if (name == "requests")
        c.requests = v;
    else if (name == "responses")
        c.responses = v;
    else {
        for (size_t i = 0; i < c.errors.size(); i++)
            if (name == std::string("errors-") + kErrNames[i]) {
                c.errors[i] = v;
                return true;
            }
        return false;
    }
    return true;
}

std::string hex(const std::string &b)
{
    static const char d[] = "0123456789abcdef";
    std::string o;
    o.reserve(b.size() * 2);
    for (unsigned char ch : b) {
        o += d[ch >> 4];
        o += d[ch & 15];
    }
    return o;
}

bool unhex(const std::string &h, std::string *out)
{
    if (h.size() % 2 != 0)
        return false;
    auto nib = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        return -1;
    };
    out->clear();
    for (size_t i = 0; i < h.size(); i += 2) {
        int a = nib(h[i]), b = nib(h[i + 1]);
        if (a < 0 || b < 0)
            return false;
        *out += static_cast<char>(a << 4 | b);
    }
    return true;
}

}  // namespace

std::string state_text(const State &s)
{
    std::ostringstream o;
    o << "# SR-TE policy library stand-in\n";
    o << "client " << (s.client.empty() ? "-" : s.client) << "\n";
    o << "initialized " << s.initialized << "\nenabled " << s.enabled << "\nrole " << s.role << "\n";
    counters_text(o, "add", s.add);
    counters_text(o, "delete", s.del);
    for (const auto &[k, bytes] : s.policies)
        o << "policy " << (bytes.empty() ? "-" : hex(bytes)) << "\n";
    return o.str();
}

bool parse_state_text(const std::string &text, State *s)
{
    *s = State{};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream l(line);
        std::string what, a, b;
        l >> what >> a;
        if (what == "client")
            s->client = a == "-" ? "" : a;
        else if (what == "initialized")
            s->initialized = a == "1";
        else if (what == "enabled")
            s->enabled = a == "1";
        else if (what == "role")
            s->role = a;
        else if (what == "add" || what == "delete") {
            uint64_t v;
            if (!(l >> v) || !set_counter(what == "add" ? s->add : s->del, a, v))
                return false;
        } else if (what == "policy") {
            std::string bytes;
            WirePolicy w;
            if ((a != "-" && !unhex(a, &bytes)) ||
                !parse_policy(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &w))
                return false;
            s->policies[w.key] = bytes;
        } else {
            return false;
        }
    }
    return true;
}

bool read_state_file(State *s)
{
    char path[PLAT_PATH_MAX];
    if (plat_path(kStatePath, path, sizeof path) != 0)
        return false;
    std::ifstream f(path);
    if (!f)
        return false;
    std::ostringstream o;
    o << f.rdbuf();
    return parse_state_text(o.str(), s);
}

}  // namespace srte
