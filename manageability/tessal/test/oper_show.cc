// Reads one operational record (get) or a list of them (datalist) from the
// data store and prints every field by the name its registered description
// gives, one "name value" line each, nested names joined by ".". Lists of
// records print "name[i].field"; a datalist prefixes each item's lines with
// "<item>/". Used by the daemon's scenarios from another process.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bag.h"
#include "dravo.h"

namespace {

// One node of a parsed type: k is its letter, n the number written before the letter (0 if none),
// rec the record a '$' refers to, and inner the element type of 'a', 'p' and 'A'. Owning inner
// makes a Ty, and so a Field, movable but not copyable.
struct Ty {
    char k = 0;  // C c I D d b N e H h s x $ a p A
    uint64_t n = 0;
    int rec = 0;
    std::unique_ptr<Ty> inner;
};

struct Field {
    std::string name;
    Ty t;
};

using Records = std::map<int, std::vector<Field>>;

bool parse_type(const std::string &s, size_t &i, Ty &t);

// Leaves i at the first character that is not a digit. With no digit there it returns false and n
// is 0, which parse_type takes as "no count given".
bool parse_num(const std::string &s, size_t &i, uint64_t &n)
{
    size_t st = i;
    n = 0;
    while (i < s.size() && isdigit(static_cast<unsigned char>(s[i])))
        n = n * 10 + static_cast<uint64_t>(s[i++] - '0');
    return i > st;
}

bool parse_inner(const std::string &s, size_t &i, Ty &t)
{
    if (i >= s.size() || s[i] != '(')
        return false;
    i++;
    t.inner = std::make_unique<Ty>();
    if (!parse_type(s, i, *t.inner) || i >= s.size() || s[i] != ')')
        return false;
    i++;
    return true;
}

// Reads an optional [name], an optional count, one letter and then what that letter needs, leaving
// i just after it: "16x" gives k 'x' and n 16, "4A(D)" gives k 'A', n 4 and an inner 'D'. On
// false, i and t may be half changed, so callers give up on the whole description.
bool parse_type(const std::string &s, size_t &i, Ty &t)
{
    if (i < s.size() && s[i] == '[') {  // enumeration name
        size_t e = s.find(']', i);
        if (e == std::string::npos)
            return false;
        i = e + 1;
    }
    uint64_t n = 0;
    bool has_n = parse_num(s, i, n);
    if (i >= s.size())
        return false;
    t.k = s[i++];
    t.n = n;
    switch (t.k) {
    case '$':
        if (!parse_num(s, i, n))
            return false;
        t.rec = static_cast<int>(n);
        // The dot ends the record number, so a count that follows stays apart from it: "$2.4x" is
        // record 2 and then four bytes, while "$24x" would be record 24.
        if (i < s.size() && s[i] == '.')
            i++;
        return true;
    case 'a':
    case 'p':
    case 'A': return parse_inner(s, i, t);
    case 'x':
        // A '%' and the one character after it are skipped and have no effect on what is printed.
        // The byte count before the 'x' is required.
        if (i < s.size() && s[i] == '%')
            i += 2;
        return has_n;
    default: return strchr("CcIDdbNeHhs", t.k) != nullptr;
    }
}

// Reads records of the form "$k=fields;", so "$0={a}D{b}4x;" gives record 0 the fields a and b. A
// '$' type keeps just a number that is looked up while reading data, so a record may refer to one
// described later.
bool parse_desc(const std::string &s, Records &out)
{
    size_t i = 0;
    while (i < s.size()) {
        uint64_t k = 0;
        if (s[i++] != '$' || !parse_num(s, i, k) || i >= s.size() || s[i++] != '=')
            return false;
        // Indexing creates the entry even when no field follows, so an empty record is still found
        // by Reader::record.
        std::vector<Field> &fields = out[static_cast<int>(k)];
        while (i < s.size() && s[i] != ';') {
            Field f;
            if (s[i] == '{') {
                size_t e = s.find('}', i);
                if (e == std::string::npos)
                    return false;
                f.name = s.substr(i + 1, e - i - 1);
                i = e + 1;
            }
            if (!parse_type(s, i, f.t))
                return false;
            fields.push_back(std::move(f));
        }
        i++;
    }
    return true;
}

// Walks the data once, front to back, guided by the parsed description. p and left move together,
// and ok stays false after the first failure, though lines printed before it stay printed.
struct Reader {
    const Records &recs;
    const uint8_t *p;
    size_t left;
    std::string prefix;
    bool ok = true;

    // All or nothing: a short read moves neither p nor left, and get then returns zero. Copying
    // with memcpy allows any alignment and reads numbers in the host's byte order.
    bool take(void *dst, size_t n)
    {
        if (n > left)
            return ok = false;
        memcpy(dst, p, n);
        p += n;
        left -= n;
        return true;
    }

    template <class T>
    T get()
    {
        T v{};
        take(&v, sizeof v);
        return v;
    }

    void line(const std::string &name, const std::string &v) { printf("%s%s %s\n", prefix.c_str(), name.c_str(), v.c_str()); }

    void value(const Ty &t, const std::string &name, int depth)
    {
        // The depth limit ends the recursion when a description refers to itself, as "$1=$1.;"
        // does without using up any data.
        if (!ok || depth > 16)
            return void(ok = false);
        switch (t.k) {
        case 'C': line(name, std::to_string(get<uint8_t>())); break;
        case 'c': line(name, std::string(1, static_cast<char>(get<uint8_t>()))); break;
        case 'I': line(name, std::to_string(get<uint16_t>())); break;
        case 'D': case 'N': case 'e': line(name, std::to_string(get<uint32_t>())); break;
        case 'd': line(name, std::to_string(get<int32_t>())); break;
        case 'b': line(name, get<uint32_t>() ? "true" : "false"); break;
        case 'H': line(name, std::to_string(get<uint64_t>())); break;
        case 'h': line(name, std::to_string(get<int64_t>())); break;
        case 'x': {
            std::string hex;
            for (uint64_t i = 0; i < t.n && ok; i++) {
                char b[3];
                snprintf(b, sizeof b, "%02x", get<uint8_t>());
                hex += b;
            }
            line(name, hex);
            break;
        }
        case 's': {
            uint32_t n = get<uint32_t>();
            // This length marks an absent string and no bytes follow it; a length of 0 is a
            // present but empty one.
            if (n == UINT32_MAX) {
                line(name, "(none)");
                break;
            }
            // The length is checked against what is left before the string is sized, so a corrupt
            // length cannot ask for gigabytes.
            std::string v(n <= left ? n : 0, '\0');
            if (n > left)
                return void(ok = false);
            take(v.data(), n);
            line(name, v);
            break;
        }
        case '$': record(t.rec, name + ".", depth + 1); break;
        // One byte tells whether a value follows. When it is zero the data holds nothing more for
        // this field.
        case 'p':
            if (get<uint8_t>())
                value(*t.inner, name, depth + 1);
            else
                line(name, "(none)");
            break;
        // Here the number of elements comes from the data and gets a line of its own; for 'A' it
        // comes from the description and no bytes are read for it. Both loops stop once ok is
        // false, so a count larger than the data ends at the first short read.
        case 'a': {
            uint32_t n = get<uint32_t>();
            line(name + ".count", std::to_string(n));
            for (uint32_t i = 0; i < n && ok; i++)
                value(*t.inner, name + "[" + std::to_string(i) + "]", depth + 1);
            break;
        }
        case 'A':
            for (uint64_t i = 0; i < t.n && ok; i++)
                value(*t.inner, name + "[" + std::to_string(i) + "]", depth + 1);
            break;
        default: ok = false;
        }
    }

    void record(int k, const std::string &base, int depth)
    {
        auto it = recs.find(k);
        if (it == recs.end())
            return void(ok = false);
        const std::vector<Field> &fields = it->second;
        // A record of one unnamed field stands for that field.
        if (fields.size() == 1 && fields[0].name.empty()) {
            // The caller has already added a dot for field names to follow; without them
            // "list[2]." must print as "list[2]".
            std::string b = base;
            if (!b.empty() && b.back() == '.')
                b.pop_back();
            return value(fields[0].t, b, depth);
        }
        for (const Field &f : fields)
            value(f.t, base + f.name, depth);
    }
};

// Finds the description by name and major version; the minor version is printed but not compared.
// Returns true only if the data was used up exactly, so a false result can come after some lines
// have been printed.
bool show(const void *buf, uint32_t len, const std::string &prefix)
{
    char name[BAG_NAME_MAX];
    uint32_t major = 0, minor = 0;
    if (bag_header_info(buf, len, name, sizeof name, &major, &minor) != 0)
        return false;
    const bag_desc_t *d = bag_lookup(name, major);
    Records recs;
    if (!d || !parse_desc(d->desc, recs) || recs.empty())
        return false;
    // The wire form: "BG", version byte, name length byte and name, major,
    // minor (32-bit each).
    const uint8_t *p = static_cast<const uint8_t *>(buf);
    if (len < 4)
        return false;
    // A name of 5 bytes gives 4 + 5 + 8 = 17. The length test above must come first, since p[3] is
    // read here.
    size_t hdr = 4 + p[3] + 8;
    if (len < hdr)
        return false;
    printf("%s@record %s %u.%u\n", prefix.c_str(), name, major, minor);
    Reader r{recs, p + hdr, len - hdr, prefix};
    int top = 0;
    // The record described first is the outermost one, so its number is taken from the text:
    // "$12=" gives 12. The map is sorted by number and no longer tells which came first.
    for (size_t i = 1; i < strlen(d->desc) && isdigit(static_cast<unsigned char>(d->desc[i])); i++)
        top = top * 10 + (d->desc[i] - '0');
    r.record(top, "", 0);
    return r.ok && r.left == 0;
}

}  // namespace

// Exits with 2 for wrong arguments, 1 when binding, fetching or reading a record fails, and 0
// otherwise.
int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "get") != 0 && strcmp(argv[1], "datalist") != 0)) {
        fprintf(stderr, "usage: oper_show get|datalist PATH\n");
        return 2;
    }
    dravo_conn_t conn = nullptr;
    zumet st = dravo_bind(&conn, "/", DRAVO_BIND_OPTION_DEFAULT);
    if (st != 0) {
        fprintf(stderr, "bind: %s\n", dravo_strerror(st));
        return 1;
    }
    int rc = 0;
    if (strcmp(argv[1], "get") == 0) {
        int32_t type = 0;
        void *v = nullptr;
        uint32_t len = 0;
        st = dravo_item_get(conn, argv[2], &type, &v, &len, 0);
        if (st != 0) {
            fprintf(stderr, "get: %s\n", dravo_strerror(st));
            rc = 1;
        } else if (type != DRAVO_ITEM_DATATYPE_BAG || !show(v, len, "")) {
            fprintf(stderr, "get: not a record this program can read\n");
            rc = 1;
        }
        // Reached on failure too; v starts as null, which free accepts.
        free(v);
    } else {
        uint32_t count = 0;
        dravo_datalist_t list = nullptr;
        st = dravo_datalist(conn, argv[2], "", &count, &list, 0);
        if (st != 0) {
            fprintf(stderr, "datalist: %s\n", dravo_strerror(st));
            rc = 1;
        } else {
            const char *name;
            int32_t type;
            const void *data;
            uint32_t len, word;
            printf("@count %u\n", count);
            // The first unreadable item ends the loop, so fewer items than @count says may have
            // been printed.
            while (rc == 0 && dravo_datalist_next(list, &name, &type, &data, &len, &word) == 0) {
                if (type != DRAVO_ITEM_DATATYPE_BAG || !show(data, len, std::string(name) + "/")) {
                    fprintf(stderr, "datalist: item %s is not a readable record\n", name);
                    rc = 1;
                }
            }
            dravo_datalist_free(list);
        }
    }
    dravo_unbind(conn);
    return rc;
}
