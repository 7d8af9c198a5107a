// One thread per accepted session: samples its paths through the front
// end's gNMI get and hands each answer to the daemon, then the markers of
// the list mode (ONCE: sync and close; STREAM: sync, then per path a sample
// every interval, or for ON_CHANGE an update only when the value changed
// and a delete when the path went, plus the heartbeat; POLL: sync, then one
// sample and sync per poll). With updates_only the current values are not
// sent before the sync. A STREAM round that met a full queue makes the next
// one wait for the daemon's free-room notices (mdtbk_gnmi_dstep_msg_notify);
// one that ended with a backlog past kBacklogHeld waits for as many notices
// as records must be taken to bring it back to that.
#include "mdt_api.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "mdt_internal.h"
#include "plat_io.h"
#include "plat_root.h"
#include "yfed_api.h"

namespace {

struct PathSub {
    std::string text;
    uint64_t sample_ns, heartbeat_ns;
    int mode;
};

struct Request {
    uint32_t n;
    int encoding, list_mode;
    bool updates_only;
    std::string compression, target;
    std::vector<PathSub> paths;
    std::string user;  // whose reads these are, at the front end
};

// What a session learnt of its combined gets: the path lists the front end
// would not answer as one get (refused whole, or an answer that does not
// split), asked path by path in later rounds; with log_gets (the setting
// "log_gets=1") each get of the front end is logged with its path count
// (log_get).
struct Combining {
    std::vector<std::vector<std::string>> apart;
    bool log_gets = false;
};

struct Session {
    uint64_t id, hash;
    int64_t chan;
    std::unique_ptr<Request> req;
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;  // guarded by mu
    int polls = 0;      // guarded by mu
    Combining comb;     // the session's thread only
    // The request's path texts in order, a text named more than once always
    // by its first naming, so that a round tells repeats apart by address.
    std::vector<const std::string *> texts;  // the session's thread only
    // Pacing: a STREAM round that met a full queue makes the next one wait
    // for the daemon's free-room notices to reach want; sampling faster
    // than the subscriber reads only fills a queue that refuses it.
    bool refused = false;                // the session's thread only
    std::atomic<int64_t> room{0};        // the last free room noticed
    std::atomic<int64_t> want{0};        // set while waiting, under mu
    // The daemon's backlog hint: records waiting after the round's last
    // send (0 below the hint's threshold). The next round waits until the
    // agent has taken enough of them, counted by its notices, one a record.
    int64_t backlog = 0;                 // the session's thread only
    std::atomic<int64_t> taken{0};       // notices while waiting for takes
    std::atomic<int64_t> want_taken{0};  // set while waiting, under mu
    std::thread th;
};

// Shared by look-ups: the daemon looks a session up for each record it takes.
std::shared_mutex mu;
std::map<uint64_t, std::shared_ptr<Session>> sessions;  // guarded by mu
std::atomic<uint64_t> next_session{0};
std::atomic<mdt_dialin_send_fn> dialin_send{nullptr};
// Sessions waiting for room: while none does, a free-room notice needs no look-up.
std::atomic<int> room_waiters{0};
// Session threads not yet ended, the unsubscribed ones among them.
std::atomic<int> live_threads{0};

// The session of id, or null once it is gone.
std::shared_ptr<Session> find_session(uint64_t id)
{
    std::shared_lock<std::shared_mutex> g(mu);
    auto it = sessions.find(id);
    return it == sessions.end() ? nullptr : it->second;
}

std::map<std::string, std::string> read_conf()
{
    std::map<std::string, std::string> m;
    char buf[PLAT_PATH_MAX];
    if (plat_path("/etc/mdt.conf", buf, sizeof buf) != 0)
        return m;
    std::ifstream in(buf);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
}

void put_varint(std::string *o, uint64_t v)
{
    while (v >= 0x80) {
        o->push_back(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    o->push_back(static_cast<char>(v));
}

void put_bytes(std::string *o, uint32_t num, const std::string &b)
{
    put_varint(o, (uint64_t{num} << 3) | 2);
    put_varint(o, b.size());
    o->append(b);
}

// Path text ("a/b[k=v]", values with "\" escapes) as an encoded gNMI Path.
std::string encode_path(const std::string &text)
{
    std::string path, elem, name, key, val;
    enum { Name, Key, Val } st = Name;
    auto flush_elem = [&] {
        if (name.empty() && elem.empty())
            return;
        std::string e;
        put_bytes(&e, 1, name);
        e += elem;
        put_bytes(&path, 3, e);
        elem.clear();
        name.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (st == Val && c == '\\' && i + 1 < text.size()) {
            val.push_back(text[++i]);
            continue;
        }
        if (st == Name && c == '/') {
            flush_elem();
        } else if (st == Name && c == '[') {
            st = Key;
        } else if (st == Key && c == '=') {
            st = Val;
        } else if (st == Val && c == ']') {
            std::string kv;
            put_bytes(&kv, 1, key);
            put_bytes(&kv, 2, val);
            put_bytes(&elem, 2, kv);
            key.clear();
            val.clear();
            st = Name;
        } else {
            (st == Name ? name : st == Key ? key : val).push_back(c);
        }
    }
    flush_elem();
    return path;
}

bool get_varint(const std::string &b, size_t *pos, uint64_t *v)
{
    *v = 0;
    for (int shift = 0; shift < 64 && *pos < b.size(); shift += 7) {
        uint8_t c = static_cast<uint8_t>(b[(*pos)++]);
        *v |= uint64_t{c & 0x7fu} << shift;
        if (!(c & 0x80))
            return true;
    }
    return false;
}

struct Answer {
    uint64_t session = 0;  // the session that asked (0: none)
    std::mutex mu;
    std::condition_variable cv;
    std::string data, error;  // error: the front end's refusal
    bool done = false, failed = false;
    bool dropped = false;  // its session ended: no one waits for it
};
std::mutex answers_mu;
std::map<int64_t, std::shared_ptr<Answer>> answers;  // guarded by answers_mu
std::atomic<int64_t> next_answer{1LL << 40};

int on_answer(int64_t, int32_t last, const void *data, uint32_t len, const char *status, int32_t, int64_t chan)
{
    std::shared_ptr<Answer> a;
    {
        std::lock_guard<std::mutex> g(answers_mu);
        auto it = answers.find(chan);
        if (it == answers.end())
            return -1;
        a = it->second;
    }
    std::lock_guard<std::mutex> g(a->mu);
    if (data && len)
        a->data.append(static_cast<const char *>(data), len);
    if (status && *status) {
        a->failed = true;
        a->error = status;
    }
    if (last || (status && *status)) {
        a->done = true;
        a->cv.notify_all();
    }
    return 0;
}

// The front end's answer for one path: an encoded GetResponse holding one
// notification, which is byte for byte a SubscribeResponse with that
// notification as its update. "" when the path holds nothing, or when the
// front end did not answer (failed then set).
struct Sampled {
    std::string data;
    bool failed = true;
    std::string error;  // the front end's refusal of the path, when it gave one
};

// A line in "/var/log/mdt/gets.log" under the runtime root.
void log_get(const std::string &line)
{
    char buf[PLAT_PATH_MAX];
    if (plat_path("/var/log/mdt/gets.log", buf, sizeof buf) != 0 || plat_mkdirs_for(buf) != 0)
        return;
    int fd = open(buf, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd < 0)
        return;
    std::string l = line + "\n";
    plat_write_all(fd, l.data(), l.size());
    close(fd);
}

// The session whose thread this is: its gets are asked as its user's and
// dropped with it.
thread_local Session *t_session = nullptr;

// A get of the front end on its way: its answer fills in as it comes.
struct Asked {
    std::shared_ptr<Answer> a;
    int64_t id = 0;
    size_t paths = 0;
    bool sent = false;
};

// Sends one get of the front end for the encoded paths.
Asked send_get(const std::vector<std::string> &paths, const Combining *comb)
{
    if (comb && comb->log_gets)
        log_get("get of " + std::to_string(paths.size()) + " path(s)");
    std::string req;
    for (const std::string &p : paths)
        put_bytes(&req, 2, p);
    put_varint(&req, (5 << 3) | 0);
    put_varint(&req, 4);  // JSON_IETF
    Asked k;
    k.a = std::make_shared<Answer>();
    k.a->session = t_session ? t_session->id : 0;
    k.id = next_answer++;
    k.paths = paths.size();
    {
        // Under answers_mu, as the drop of an ended session's gets: a get
        // is either dropped with them or never sent.
        std::lock_guard<std::mutex> g(answers_mu);
        if (t_session) {
            std::lock_guard<std::mutex> sg(t_session->mu);
            if (t_session->stop)
                return k;
        }
        answers[k.id] = k.a;
    }
    // The subscriber's own: its reads take the front end's threads under
    // that user's bound, beside its Gets.
    const std::string &user = t_session && !t_session->req->user.empty() ? t_session->req->user : "mdt";
    k.sent = yfed_api_gnmi_get_all(k.id, "temp", user.c_str(), "", on_answer, k.id, 3, req.data(),
                                   static_cast<uint32_t>(req.size()), 1) == 0;
    return k;
}

// The answer of a sent get, or nullptr when it was refused or not answered
// by `until` (*answered then tells whether the front end answered at all).
std::shared_ptr<Answer> wait_get(const Asked &k, std::chrono::steady_clock::time_point until, bool *answered,
                                 const Combining *comb, std::string *error = nullptr)
{
    bool ok = k.sent;
    *answered = false;
    if (ok) {
        std::unique_lock<std::mutex> g(k.a->mu);
        k.a->cv.wait_until(g, until, [&] { return k.a->done || k.a->dropped; });
        *answered = k.a->done;
        ok = *answered && !k.a->failed;
        if (*answered && k.a->failed && error)
            *error = k.a->error;
    }
    {
        std::lock_guard<std::mutex> g(answers_mu);
        answers.erase(k.id);
    }
    // A get no one waits for any longer is not worked on: what is still
    // queued of it goes, and a read under way stops at its next step.
    if (k.sent && !*answered)
        yfed_client_close(k.id);
    if (comb && comb->log_gets && k.sent)
        log_get("end of get of " + std::to_string(k.paths) + " path(s)");
    return ok ? k.a : nullptr;
}

std::shared_ptr<Answer> ask(const std::vector<std::string> &paths, std::chrono::steady_clock::time_point until,
                            bool *answered, const Combining *comb, std::string *error = nullptr)
{
    return wait_get(send_get(paths, comb), until, answered, comb, error);
}

// Field num of a length-delimited field at *pos of b: its bytes, or false.
bool get_field(const std::string &b, size_t *pos, uint64_t *tag, std::string_view *val)
{
    uint64_t len;
    if (!get_varint(b, pos, tag))
        return false;
    if ((*tag & 7) == 0) {
        size_t start = *pos;
        if (!get_varint(b, pos, &len))
            return false;
        *val = std::string_view(b).substr(start, *pos - start);
        return true;
    }
    if ((*tag & 7) != 2 || !get_varint(b, pos, &len) || len > b.size() - *pos)
        return false;
    *val = std::string_view(b).substr(*pos, len);
    *pos += len;
    return true;
}

// An encoded gNMI path's elements: name and keys; false when it does not
// decode.
struct PathElem {
    std::string name;
    std::map<std::string, std::string> keys;
};
bool decode_elems(std::string_view b, std::vector<PathElem> *out)
{
    std::string bytes(b);
    size_t pos = 0;
    uint64_t tag;
    std::string_view v;
    while (pos < bytes.size()) {
        if (!get_field(bytes, &pos, &tag, &v))
            return false;
        if (tag != ((3 << 3) | 2))
            continue;  // origin, target: the same for every path of a get
        PathElem e;
        std::string eb(v);
        size_t epos = 0;
        while (epos < eb.size()) {
            std::string_view f;
            if (!get_field(eb, &epos, &tag, &f))
                return false;
            if (tag == ((1 << 3) | 2)) {
                e.name = std::string(f);
            } else if (tag == ((2 << 3) | 2)) {
                std::string kb(f), k, kv;
                size_t kpos = 0;
                while (kpos < kb.size()) {
                    std::string_view g;
                    if (!get_field(kb, &kpos, &tag, &g))
                        return false;
                    if (tag == ((1 << 3) | 2))
                        k = std::string(g);
                    else if (tag == ((2 << 3) | 2))
                        kv = std::string(g);
                }
                e.keys[k] = kv;
            }
        }
        out->push_back(std::move(e));
    }
    return true;
}

// Whether the path `p` (elements, "*" for any name or key value, "..." for
// any run of elements) names `at` or a node above it.
bool covers(const std::vector<PathElem> &p, size_t i, const std::vector<PathElem> &at, size_t j)
{
    for (; i < p.size(); i++, j++) {
        if (p[i].name == "...") {
            for (size_t k = j; k <= at.size(); k++)
                if (covers(p, i + 1, at, k))
                    return true;
            return false;
        }
        if (j >= at.size() || (p[i].name != "*" && p[i].name != at[j].name))
            return false;
        for (const auto &[k, v] : p[i].keys) {
            auto it = at[j].keys.find(k);
            if (v != "*" && (it == at[j].keys.end() || it->second != v))
                return false;
        }
    }
    return true;
}

// Asked paths the front end's answer could not be told apart by: one
// covering another.
bool overlap(const std::vector<std::vector<PathElem>> &paths)
{
    for (size_t i = 0; i < paths.size(); i++)
        for (size_t j = 0; j < paths.size(); j++)
            if (i != j && covers(paths[i], 0, paths[j], 0))
                return true;
    return false;
}

// The answer to a get of several paths, split into the answer each path
// would have had alone: the notification's timestamp and prefix with that
// path's updates. The front end answers the paths it found in the order
// asked, each in notifications of its own with one update or more at a
// node the path names or below it, so an update belongs to the first path from the last update's on that
// covers it. False when the answer does not decode that way, or when the
// asked paths overlap.
bool split_decoded(const std::string &rsp, const std::vector<std::vector<PathElem>> &asked, std::vector<Sampled> *out)
{
    const std::vector<std::vector<PathElem>> &paths = asked;
    for (Sampled &o : *out) {
        o.data.clear();
        o.failed = false;
    }
    if (rsp.empty())
        return true;
    // One notification per path found (several for a path with wildcards),
    // in the order asked.
    std::vector<std::string> bodies(paths.size()), heads(paths.size());  // each path's updates, as encoded
    size_t next = 0, rpos = 0;
    uint64_t tag;
    while (rpos < rsp.size()) {
        std::string_view notif_v;
        if (!get_field(rsp, &rpos, &tag, &notif_v) || tag != ((1 << 3) | 2))
            return false;
        std::string notif(notif_v), head;  // head: timestamp and prefix, as encoded
        std::vector<std::string_view> updates;
        size_t pos = 0;
        while (pos < notif.size()) {
            size_t start = pos;
            std::string_view v;
            if (!get_field(notif, &pos, &tag, &v))
                return false;
            if (tag == ((4 << 3) | 2))
                updates.push_back(std::string_view(notif).substr(start, pos - start));
            else if (tag == ((1 << 3) | 0) || tag == ((2 << 3) | 2))
                head.append(notif, start, pos - start);
            else
                return false;
        }
        for (std::string_view u : updates) {
            size_t upos = 0;
            std::string ub(u), body;
            std::string_view inner, path;
            if (!get_field(ub, &upos, &tag, &inner))
                return false;
            body = std::string(inner);
            size_t bpos = 0;
            bool have_path = false;
            while (bpos < body.size()) {
                std::string_view v;
                if (!get_field(body, &bpos, &tag, &v))
                    return false;
                if (tag == ((1 << 3) | 2)) {
                    path = v;
                    have_path = true;
                    break;
                }
            }
            std::vector<PathElem> at;
            if (!have_path || !decode_elems(path, &at))
                return false;
            while (next < paths.size() && !covers(asked[next], 0, at, 0))
                next++;
            if (next == paths.size())
                return false;
            if (bodies[next].empty())
                heads[next] = head;
            bodies[next].append(u);
        }
    }
    for (size_t i = 0; i < paths.size(); i++)
        if (!bodies[i].empty())
            put_bytes(&(*out)[i].data, 1, heads[i] + bodies[i]);
    return true;
}

bool split(const std::string &rsp, const std::vector<std::string> &paths, std::vector<Sampled> *out)
{
    std::vector<std::vector<PathElem>> asked(paths.size());
    for (size_t i = 0; i < paths.size(); i++)
        if (!decode_elems(paths[i], &asked[i]))
            return false;
    if (overlap(asked))
        return false;
    return split_decoded(rsp, asked, out);
}

// The answers of several paths in one get of the front end; should the
// front end refuse the get as a whole, each path is asked alone (all sent
// before the first answer is waited for), so a path it refuses fails only
// its own sample. A session's comb remembers paths that had to be asked
// alone, so its later rounds ask them so at once. Paths that overlap are
// always asked alone: one answer would not tell whose its updates are.
std::vector<Sampled> sample_distinct(const std::vector<const std::string *> &texts, Combining *comb);

// The answers of one round, one per naming of a path.
struct Round {
    std::vector<Sampled> got;  // one per distinct path
    std::vector<size_t> slot;  // naming i has the answer got[slot[i]]
    Sampled &operator[](size_t i) { return got[slot[i]]; }
    size_t size() const { return slot.size(); }
};

// A path named more than once in a round is asked once: each naming reads
// that one answer, which is not copied for it.
Round sample_many(const std::vector<const std::string *> &texts, Combining *comb = nullptr)
{
    std::vector<const std::string *> distinct;
    Round r;
    r.slot.resize(texts.size());
    std::map<std::string_view, size_t> seen;
    for (size_t i = 0; i < texts.size(); i++) {
        if (i > 0 && texts[i] == texts[i - 1]) {
            r.slot[i] = r.slot[i - 1];
            continue;
        }
        auto it = seen.find(*texts[i]);
        if (it == seen.end()) {
            it = seen.emplace(*texts[i], distinct.size()).first;
            distinct.push_back(texts[i]);
        }
        r.slot[i] = it->second;
    }
    r.got = sample_distinct(distinct, comb);
    return r;
}

std::vector<Sampled> sample_distinct(const std::vector<const std::string *> &texts, Combining *comb)
{
    // Lists of due paths a session remembers; past it, it starts afresh.
    constexpr size_t kApartMax = 16;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<Sampled> out(texts.size());
    if (texts.empty())
        return out;
    std::vector<std::string> paths;
    for (const std::string *t : texts)
        paths.push_back(encode_path(*t));
    bool answered = true;
    // Decoded once for the overlap test and the split of the answer.
    std::vector<std::vector<PathElem>> elems(paths.size());
    bool decoded = true;
    for (size_t i = 0; i < paths.size() && decoded; i++)
        decoded = decode_elems(paths[i], &elems[i]);
    bool together = texts.size() == 1 || (decoded && !overlap(elems));
    if (together &&
        (!comb || texts.size() == 1 || std::find(comb->apart.begin(), comb->apart.end(), paths) == comb->apart.end())) {
        std::string error;
        std::shared_ptr<Answer> a = ask(paths, until, &answered, comb, &error);
        if (!a && texts.size() == 1)
            out[0].error = error;
        if (a && texts.size() == 1) {
            out[0].data = std::move(a->data);
            out[0].failed = false;
            return out;
        }
        // The front end answers a get with nothing when one of its paths
        // holds nothing (a gNMI Get is NOT_FOUND then): the paths are asked
        // apart, each for what it holds.
        if (a && !a->data.empty() && split_decoded(a->data, elems, &out))
            return out;
        for (Sampled &o : out) {
            o.data.clear();
            o.failed = true;
        }
        if (!answered || texts.size() == 1)
            return out;
        if (comb) {
            if (comb->apart.size() >= kApartMax)
                comb->apart.clear();
            comb->apart.push_back(paths);
        }
    }
    std::vector<Asked> sent;
    for (const std::string &p : paths)
        sent.push_back(send_get({p}, comb));
    for (size_t i = 0; i < sent.size(); i++) {
        std::shared_ptr<Answer> one = wait_get(sent[i], until, &answered, comb, &out[i].error);
        if (one) {
            out[i].data = std::move(one->data);
            out[i].failed = false;
        }
    }
    return out;
}

std::string sample(const std::string &path_text, bool *failed = nullptr, Combining *comb = nullptr)
{
    Round round = sample_many({&path_text}, comb);
    Sampled &r = round[0];
    if (failed)
        *failed = r.failed;
    return r.data;
}

int send(int64_t chan, const std::string &data, int flags)
{
    mdt_dialin_send_fn fn = dialin_send.load();
    return fn ? fn(chan, data.data(), static_cast<uint32_t>(data.size()), flags, nullptr) : 15;
}

// A send's answer that the daemon no longer has the channel; a full
// queue or a backlog hint leaves the session going.
bool gone(int rc) { return rc == 15 || rc == 16; }

uint64_t now_ns()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// A sampled SubscribeResponse without the timestamp of its notification:
// two samples of an unchanged value compare equal. The answer comes from
// the front end; any field it does not decode makes the whole text the key.
std::string value_key(const std::string &rsp)
{
    size_t pos = 0;
    uint64_t tag, len;
    if (!get_varint(rsp, &pos, &tag) || tag != ((1 << 3) | 2) || !get_varint(rsp, &pos, &len) ||
        len != rsp.size() - pos)
        return rsp;
    std::string n = rsp.substr(pos), key;
    pos = 0;
    while (pos < n.size()) {
        size_t start = pos;
        if (!get_varint(n, &pos, &tag))
            return rsp;
        uint64_t v;
        switch (tag & 7) {
        case 0:
            if (!get_varint(n, &pos, &v))
                return rsp;
            break;
        case 2:
            if (!get_varint(n, &pos, &v) || v > n.size() - pos)
                return rsp;
            pos += v;
            break;
        default:
            return rsp;
        }
        if (tag != ((1 << 3) | 0))
            key.append(n, start, pos - start);
    }
    return key;
}

// A SubscribeResponse whose notification deletes the path.
std::string delete_notice(const std::string &path_text)
{
    std::string notif, out;
    put_varint(&notif, (1 << 3) | 0);
    put_varint(&notif, now_ns());
    put_bytes(&notif, 5, encode_path(path_text));
    put_bytes(&out, 1, notif);
    return out;
}

// rsp with the subscription's target in the prefix of each notification:
// a target the client named is echoed in every answer.
std::string targeted(const Session &s, const std::string &rsp)
{
    if (s.req->target.empty())
        return rsp;
    std::string prefix, out;
    put_bytes(&prefix, 4, s.req->target);
    size_t pos = 0;
    while (pos < rsp.size()) {
        size_t start = pos;
        uint64_t tag;
        std::string_view v;
        if (!get_field(rsp, &pos, &tag, &v))
            return rsp;
        if (tag == ((1 << 3) | 2)) {
            std::string notif(v);
            put_bytes(&notif, 2, prefix);
            put_bytes(&out, 1, notif);
        } else {
            out.append(rsp, start, pos - start);
        }
    }
    return out;
}

// The free room a paced session waits for, and how long at most.
constexpr size_t kRoomWanted = 1024;
constexpr auto kRoomWait = std::chrono::milliseconds(100);
// The daemon hints at its backlog once kBacklogHinted records wait (the
// hint is the backlog plus that many). Past kBacklogHeld a session lets it
// drain below that before its next round, for at most kBacklogWait, instead
// of filling the queue with samples that wait seconds to be sent; below it,
// the backlog covers the next round's sampling, so a subscriber that reads
// fast never finds the queue empty.
constexpr int64_t kBacklogHinted = 750;
constexpr int64_t kBacklogHeld = 4000;
constexpr auto kBacklogWait = std::chrono::seconds(1);

// A STREAM path's schedule and what it last reported.
struct PathState {
    const PathSub *sub;
    bool on_change;
    std::chrono::steady_clock::duration every;  // sample or change check
    std::chrono::steady_clock::time_point due, heartbeat_due;
    bool present = false;
    std::string key;
    bool refused = false;  // the refusal of this run of failed samples was sent
};

// A STREAM session's send: a record refused for want of room is noted.
int paced_send(Session &s, const std::string &data, int flags)
{
    int rc = send(s.chan, data, flags);
    if (rc == 14) {
        // A notice from before the queue filled says nothing now.
        s.refused = true;
        s.room = 0;
    } else if (!gone(rc)) {
        s.backlog = rc >= kBacklogHinted + kBacklogHeld ? rc - kBacklogHinted : 0;
    }
    return rc;
}

// Samples one path and sends what the mode asks for; false once the daemon
// no longer has the channel.
bool report(Session &s, PathState &p, bool heartbeat, const Sampled &sampled)
{
    // A round the front end refused reaches the client as that error, once
    // until the path samples again; one it did not answer tells nothing of
    // the value.
    if (sampled.failed) {
        if (sampled.error.empty() || p.refused)
            return true;
        p.refused = true;
        return !gone(paced_send(s, sampled.error, MDT_FLAG_ERR_TEXT));
    }
    p.refused = false;
    const std::string &r = sampled.data;
    bool present = !r.empty();
    // Only a watched path compares values.
    std::string key = present && p.on_change ? value_key(r) : "";
    bool update = present && (!p.on_change || heartbeat || !p.present || key != p.key);
    bool deleted = !present && p.present;
    p.present = present;
    p.key = std::move(key);
    if (update)
        return !gone(paced_send(s, targeted(s, r), 0));
    if (deleted)
        return !gone(paced_send(s, targeted(s, delete_notice(p.sub->text)), 0));
    return true;
}

// A path whose first answer holds nothing and that names a node no served
// model has is refused, as the published gNMI protocol answers a
// subscription to a path outside the schema (NOT_FOUND), not streamed as a
// path without data.
void refuse_unserved(Round &r, const std::vector<const std::string *> &texts)
{
    for (size_t i = 0; i < r.size(); i++) {
        Sampled &got = r[i];
        if (got.failed || !got.data.empty())
            continue;
        std::string req;
        put_bytes(&req, 2, encode_path(*texts[i]));
        char *why = nullptr;
        if (yfed_api_gnmi_paths_served(req.data(), static_cast<uint32_t>(req.size()), &why) == YFED_ERR_NO_ENTRY &&
            why) {
            got.failed = true;
            got.error = why;
        }
        free(why);
    }
}

// false once the daemon no longer has the channel. The first round of a
// gNMI session refuses paths no served model holds.
bool sample_all(Session &s, bool first = false)
{
    Round round = sample_many(s.texts, &s.comb);
    if (first && s.req->list_mode >= 0)
        refuse_unserved(round, s.texts);
    for (size_t i = 0; i < round.size(); i++) {
        const Sampled &got = round[i];
        const std::string &r = got.data;
        if (got.failed && !got.error.empty()) {
            if (gone(send(s.chan, got.error, MDT_FLAG_ERR_TEXT)))
                return false;
            continue;
        }
        if (r.empty())
            continue;
        int rc = send(s.chan, targeted(s, r), 0);
        if (gone(rc))
            return false;
    }
    return true;
}

void run(std::shared_ptr<Session> s)
{
    pthread_setname_np(pthread_self(), "mdt_session");
    t_session = s.get();
    const Request &req = *s->req;
    auto conf = read_conf();
    s->comb.log_gets = conf["log_gets"] == "1";
    long floor_ms = conf.count("min_interval_ms") ? std::stol(conf["min_interval_ms"]) : 100;
    auto floor = std::chrono::milliseconds(std::max<long>(floor_ms, 1));
    auto start = std::chrono::steady_clock::now();
    {
        std::map<std::string_view, const std::string *> first;
        for (const PathSub &p : req.paths)
            s->texts.push_back(first.emplace(p.text, &p.text).first->second);
    }
    std::vector<PathState> paths;
    for (const PathSub &p : req.paths) {
        // A target-defined path without an interval is watched for changes.
        bool on_change = p.mode == 1 || (p.mode == 0 && p.sample_ns == 0);
        auto every = on_change ? std::chrono::steady_clock::duration(floor)
                               : std::max<std::chrono::steady_clock::duration>(
                                     floor, std::chrono::nanoseconds(p.sample_ns));
        paths.push_back({&p, on_change, every, start + every,
                         start + std::chrono::nanoseconds(p.heartbeat_ns), false, ""});
    }
    bool alive = true;
    if (req.list_mode == 0) {
        // The first sample is the baseline of every later comparison; with
        // updates_only it is taken but not sent.
        Round got = sample_many(s->texts, &s->comb);
        refuse_unserved(got, s->texts);
        for (size_t i = 0; i < paths.size(); i++) {
            PathState &p = paths[i];
            const std::string &r = got[i].data;
            if (got[i].failed && !got[i].error.empty() && alive) {
                alive = !gone(send(s->chan, got[i].error, MDT_FLAG_ERR_TEXT));
                p.refused = true;
                continue;
            }
            p.present = !r.empty();
            p.key = p.present && p.on_change ? value_key(r) : "";
            if (p.present && !req.updates_only && alive) {
                int rc = send(s->chan, targeted(*s, r), 0);
                alive = !gone(rc);
            }
        }
    } else if (!req.updates_only) {
        alive = sample_all(*s, true);
    }
    // Dial-in sessions (list mode -1) have no synchronisation marker.
    alive = alive && (req.list_mode < 0 || !gone(send(s->chan, "", MDT_FLAG_SYNC_DONE)));
    if (req.list_mode == 1) {
        if (alive)
            send(s->chan, "", MDT_FLAG_CLOSE);
        return;
    }
    if (req.list_mode != 0) {
        // POLL answers each poll; dial-in samples every path every interval.
        uint64_t period_ns = 0;
        for (const PathSub &p : req.paths)
            if (p.sample_ns && (!period_ns || p.sample_ns < period_ns))
                period_ns = p.sample_ns;
        auto period = std::max<std::chrono::steady_clock::duration>(floor, std::chrono::nanoseconds(period_ns));
        while (alive) {
            std::unique_lock<std::mutex> g(s->mu);
            if (req.list_mode == 2) {
                s->cv.wait(g, [&] { return s->stop || s->polls > 0; });
                if (s->stop)
                    return;
                s->polls--;
                g.unlock();
                alive = sample_all(*s) && !gone(send(s->chan, "", MDT_FLAG_SYNC_DONE));
                continue;
            }
            if (s->cv.wait_for(g, period, [&] { return s->stop; }))
                return;
            g.unlock();
            alive = sample_all(*s);
        }
        return;
    }
    while (alive) {
        auto wake = std::chrono::steady_clock::time_point::max();
        for (const PathState &p : paths) {
            wake = std::min(wake, p.due);
            if (p.sub->heartbeat_ns)
                wake = std::min(wake, p.heartbeat_due);
        }
        {
            std::unique_lock<std::mutex> g(s->mu);
            if (s->cv.wait_until(g, wake, [&] { return s->stop; }))
                return;
            if (s->refused) {
                // Room for a round, at most kRoomWanted (the queue may never
                // have more); a notice that does not come ends the wait later.
                s->refused = false;
                s->want = static_cast<int64_t>(std::min(paths.size(), kRoomWanted));
                room_waiters++;
                bool stopped = s->cv.wait_for(g, kRoomWait, [&] { return s->stop || s->room >= s->want; }) && s->stop;
                room_waiters--;
                s->want = 0;
                if (stopped)
                    return;
            } else if (s->backlog > kBacklogHeld) {
                s->taken = 0;
                s->want_taken = s->backlog - kBacklogHeld;
                s->backlog = 0;
                room_waiters++;
                bool stopped =
                    s->cv.wait_for(g, kBacklogWait, [&] { return s->stop || s->taken >= s->want_taken; }) && s->stop;
                room_waiters--;
                s->want_taken = 0;
                if (stopped)
                    return;
            }
        }
        auto now = std::chrono::steady_clock::now();
        std::vector<PathState *> due;
        std::vector<const std::string *> texts;
        for (size_t i = 0; i < paths.size(); i++) {
            PathState &p = paths[i];
            bool beat = p.on_change && p.sub->heartbeat_ns && p.heartbeat_due <= now;
            if (beat || p.due <= now) {
                due.push_back(&p);
                texts.push_back(s->texts[i]);
            }
        }
        Round got = sample_many(texts, &s->comb);
        for (size_t i = 0; i < due.size(); i++) {
            PathState &p = *due[i];
            bool beat = p.on_change && p.sub->heartbeat_ns && p.heartbeat_due <= now;
            alive = alive && report(*s, p, beat, got[i]);
            // Past due by many intervals after a paced wait: one step.
            if (p.due <= now)
                p.due += ((now - p.due) / p.every + 1) * p.every;
            if (beat)
                p.heartbeat_due = now + std::chrono::nanoseconds(p.sub->heartbeat_ns);
        }
    }
}

// A session's thread; counted while it runs.
void start(const std::shared_ptr<Session> &s)
{
    live_threads++;
    s->th = std::thread([s] {
        run(s);
        live_threads--;
    });
}

}  // namespace

namespace mdt_stub {
std::map<std::string, std::string> conf() { return read_conf(); }
std::string encode_path(const std::string &text) { return ::encode_path(text); }
bool split_answer(const std::string &rsp, const std::vector<std::string> &paths, std::vector<std::string> *out)
{
    std::vector<Sampled> got(paths.size());
    if (!split(rsp, paths, &got))
        return false;
    out->clear();
    for (Sampled &g : got)
        out->push_back(std::move(g.data));
    return true;
}
std::string sample_path(const std::string &path_text) { return sample(path_text); }
}  // namespace mdt_stub

extern "C" {

int mdt_conn_dialin_init_go(mdt_dialin_send_fn fn)
{
    dialin_send.store(fn);
    return 0;
}

int mdt_sub_gnmi_req_alloc(uint32_t n, int32_t encoding, uint32_t, int32_t list_mode, uint8_t updates_only,
                           const char *compression, const char *target, void **handle)
{
    if (!handle)
        return 1;
    if (n == 0)
        return 2;
    auto *r = new Request{n, encoding, list_mode, updates_only != 0, compression ? compression : "",
                          target ? target : "", {}, ""};
    *handle = r;
    return 0;
}

int mdt_sub_gnmi_path_add(int64_t index, const char *path, void *handle, uint64_t sample_ns, int32_t sub_mode,
                          int32_t, uint64_t heartbeat_ns)
{
    auto *r = static_cast<Request *>(handle);
    if (!r || !path || index < 0 || static_cast<uint64_t>(index) >= r->n)
        return 1;
    r->paths.push_back({path, sample_ns, heartbeat_ns, sub_mode});
    return 0;
}

int mdt_sub_gnmi_subscribe(int64_t, int64_t chan_id, uint64_t *session, uint64_t hash, const char *, int32_t,
                           uint32_t, void *handle)
{
    if (!session || !handle)
        return 1;
    auto conf = read_conf();
    if (conf["fail"] == "subscribe")
        return 3;
    auto s = std::make_shared<Session>();
    s->id = ++next_session;
    s->hash = hash;
    s->chan = chan_id;
    s->req.reset(static_cast<Request *>(handle));
    *session = s->id;
    std::lock_guard<std::shared_mutex> g(mu);
    sessions[s->id] = s;
    start(s);
    return 0;
}

int mdt_sub_grpc_subscribe(struct _mdt_grpc_subreq_s r)
{
    if (!r.mdtgrpcreq_sess_id || !r.mdtgrpcreq_sub_idstr)
        return 4;
    auto conf = read_conf();
    std::string name = r.mdtgrpcreq_sub_idstr;
    auto it = conf.find("sub." + name);
    if (it == conf.end())
        return 1;
    if (it->second.empty())
        return 2;
    if (r.mdtgrpcreq_encode > 4)
        return 3;
    auto req = std::make_unique<Request>();
    req->list_mode = -1;
    uint64_t period_ms = 1000;
    if (auto p = conf.find("sub." + name + ".interval_ms"); p != conf.end())
        period_ms = std::stoull(p->second);
    size_t pos = 0;
    std::string paths = it->second;
    while (pos <= paths.size()) {
        size_t c = paths.find(',', pos);
        std::string one = paths.substr(pos, c == std::string::npos ? std::string::npos : c - pos);
        if (!one.empty())
            req->paths.push_back({one, period_ms * 1000000, 0, 2});
        if (c == std::string::npos)
            break;
        pos = c + 1;
    }
    req->n = static_cast<uint32_t>(req->paths.size());
    auto s = std::make_shared<Session>();
    s->id = ++next_session;
    s->chan = r.mdtgrpcreq_chan_id;
    s->req = std::move(req);
    *r.mdtgrpcreq_sess_id = s->id;
    std::lock_guard<std::shared_mutex> g(mu);
    sessions[s->id] = s;
    start(s);
    return 0;
}

int mdt_sub_dialin_client_close(uint64_t handle) { return mdt_sub_gnmi_unsubscribe(0, handle, "", 0); }
int mdt_sub_dialin_client_resume(uint64_t) { return 0; }

static std::atomic<mdt_get_rsp_fn> proto_rsp{nullptr};

int mdt_get_proto_init(mdt_get_rsp_fn fn)
{
    proto_rsp.store(fn);
    return 0;
}

int mdt_get_proto_req(int64_t req_id, const char *yang_path, int64_t chan_id)
{
    if (!yang_path || !*yang_path)
        return 22;
    auto conf = read_conf();
    if (conf["proto_no_reply"] == "1")
        return 0;
    int chunks = conf.count("proto_chunks") ? std::stoi(conf["proto_chunks"]) : 1;
    std::string path = yang_path;
    // A schema text named after the path; the stand-in has no real model.
    std::thread([req_id, chan_id, chunks, path] {
        mdt_get_rsp_fn fn = proto_rsp.load();
        for (int i = 0; fn && i < chunks; i++) {
            std::string part = "// stand-in schema for " + path + ", part " + std::to_string(i + 1) + "\n";
            if (i == 0)
                part = "syntax = \"proto3\";\n" + part;
            if (fn(req_id, i + 1 == chunks ? 1 : 0, part.data(), static_cast<uint32_t>(part.size()), "", 0,
                   chan_id) != 0)
                return;
        }
    }).detach();
    return 0;
}

int mdt_get_proto_close(int64_t) { return 0; }

int mdt_sub_gnmi_client_poll(uint64_t session)
{
    std::shared_ptr<Session> s = find_session(session);
    if (!s)
        return 1;
    std::lock_guard<std::mutex> g(s->mu);
    s->polls++;
    s->cv.notify_all();
    return 0;
}

int mdt_sub_gnmi_unsubscribe(int64_t, uint64_t session, const char *, uint32_t)
{
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::shared_mutex> g(mu);
        auto it = sessions.find(session);
        if (it == sessions.end())
            return 1;
        s = it->second;
        sessions.erase(it);
    }
    {
        std::lock_guard<std::mutex> g(s->mu);
        s->stop = true;
        s->cv.notify_all();
    }
    // Its gets on their way are dropped: the session's thread stops waiting
    // for them, and the front end stops working on them.
    {
        std::lock_guard<std::mutex> g(answers_mu);
        for (auto &[id, a] : answers) {
            if (a->session != session)
                continue;
            std::lock_guard<std::mutex> ag(a->mu);
            a->dropped = true;
            a->cv.notify_all();
        }
    }
    // Never joined: the thread may be waiting for room in a queue that only
    // the caller drains; it holds its own reference and ends by itself.
    s->th.detach();
    return 0;
}

int mdt_sub_gnmi_req_user(void *handle, const char *user)
{
    auto *r = static_cast<Request *>(handle);
    if (!r || !user)
        return 1;
    r->user = user;
    return 0;
}

int mdt_sub_gnmi_req_free(void *handle)
{
    delete static_cast<Request *>(handle);
    return 0;
}

int mdtbk_gnmi_dstep_msg_notify(uint64_t session, int64_t free_room)
{
    if (room_waiters == 0)
        return 0;
    std::shared_ptr<Session> s = find_session(session);
    if (!s)
        return 0;
    s->room = free_room;
    int64_t want = s->want, want_taken = s->want_taken;
    // A waiting session is woken once, by the notice that reaches its count.
    bool counted = want_taken > 0 && s->taken.fetch_add(1) + 1 == want_taken;
    if ((want > 0 && free_room >= want) || counted) {
        std::lock_guard<std::mutex> g(s->mu);
        s->cv.notify_all();
    }
    return 0;
}

void mdt_go_trace_info(const char *text) { fprintf(stdout, "mdt: %s\n", text ? text : ""); }
void mdt_go_trace_error(const char *text) { fprintf(stdout, "mdt error: %s\n", text ? text : ""); }

int mdt_stub_session_threads(void) { return live_threads.load(); }

int mdt_stub_sessions(void)
{
    std::shared_lock<std::shared_mutex> g(mu);
    return static_cast<int>(sessions.size());
}

uint64_t mdt_stub_session_hash(uint64_t session)
{
    std::shared_lock<std::shared_mutex> g(mu);
    auto it = sessions.find(session);
    return it == sessions.end() ? 0 : it->second->hash;
}
}
