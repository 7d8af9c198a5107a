/*
 * Turns a ping or traceroute action into a bounded run of the host's tool and its text output into
 * a JSON record. The request's members are read and range-checked before anything starts, then
 * become an argument list that a forked child executes, in the VRF's namespace if that could be
 * opened. The parent collects the output through a pipe until it ends or the deadline passes, and
 * the record functions parse it word by word. No state is kept between calls, so each run owns its
 * pipe, its child and its namespace descriptor.
 */
#include "yfed_probe.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <linux/nsfs.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plat_root.h"

namespace yfe {

namespace {

constexpr const char *kPingAct = "Zorvane-Kelvo-Vesk-ping-act:ping";
constexpr const char *kPingOut = "Zorvane-Kelvo-Vesk-ping-act:output";
constexpr const char *kTraceAct = "Zorvane-Kelvo-Vesk-traceroute-act:traceroute";
constexpr const char *kTraceOut = "Zorvane-Kelvo-Vesk-traceroute-act:output";
// Checked before each append, so the kept text can pass this by less than one read buffer.
constexpr size_t kMaxOutput = 1 << 20;

// A non-empty err means the output is not a tool's result. status stays -1 when no child was
// started.
struct RunResult {
    std::string out;
    int status = -1;  // exit code, or 128 + signal
    bool timed_out = false;
    std::string err;  // the tool could not be run
};

// Looks in fixed folders, in this order, and not in the daemon's own PATH; "" when none holds an
// executable of that name.
std::string find_tool(const char *name)
{
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

// The default VRF's namespace, open; -1 when it is not a network namespace.
int open_vrf_ns()
{
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/run/netns/global-vrf", path, sizeof path) != 0)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // On an ordinary file the ioctl fails with -1, which differs from CLONE_NEWNET too, so one
    // test covers both cases. On success the caller owns the descriptor and has to close it.
    if (ioctl(fd, NS_GET_NSTYPE) != CLONE_NEWNET) {
        close(fd);
        return -1;
    }
    return fd;
}

// Runs the tool with args (args[0] its name) inside the namespace nsfd (-1:
// our own), standard output and error together, ending it after seconds.
RunResult run_bounded(const std::vector<std::string> &args, int nsfd, int seconds)
{
    RunResult r;
    std::string prog = find_tool(args[0].c_str());
    if (prog.empty()) {
        r.err = args[0] + " is not installed";
        return r;
    }
    // The pointers borrow the strings of args, which must stay unchanged until the child has
    // called execve. The list is built before the fork because the child may not allocate memory.
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // The C locale keeps the tools' messages in the wording, and their numbers with the decimal
    // point, that the parsers below look for.
    char env_path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char env_lc[] = "LC_ALL=C";
    char *envp[] = {env_path, env_lc, nullptr};
    int p[2];
    // Close-on-exec keeps the pipe out of programs started by other threads. The copies dup2 makes
    // in the child do not carry the flag, so its output survives execve.
    if (pipe2(p, O_CLOEXEC) != 0) {
        r.err = std::string("pipe: ") + strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        r.err = std::string("fork: ") + strerror(errno);
        close(p[0]);
        close(p[1]);
        return r;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        // Has to come before execve: the tool inherits the namespace, while the daemon's own
        // threads stay where they are.
        if (nsfd >= 0 && setns(nsfd, CLONE_NEWNET) != 0)
            _exit(126);
        execve(prog.c_str(), argv.data(), envp);
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the output and each
    // run would last until its deadline.
    close(p[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    for (;;) {
        // Worked out anew in each round, so interrupted waits and trickling output cannot extend
        // the run. A remainder under one millisecond counts as zero.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        struct pollfd pfd = {p[0], POLLIN, 0};
        int n = poll(&pfd, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        // A wait that ran out goes back to the top, where the deadline check ends the loop.
        if (n <= 0)
            continue;
        ssize_t got = read(p[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Output past the bound is still read and dropped; if it were left in the pipe, the tool
        // would block on a full one.
        if (r.out.size() < kMaxOutput)
            r.out.append(buf, static_cast<size_t>(got));
    }
    close(p[0]);
    int st = 0;
    // Reaps the child after a normal end and after the kill alike, so no zombie is left behind.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A child ended by SIGKILL (9) gives 137. The values 126 and 127 are the child's own exits
    // above, for a failed setns and a failed execve.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r.status == 126)
        r.err = "cannot enter the VRF's network namespace";
    else if (r.status == 127)
        r.err = "cannot start " + args[0];
    return r;
}

// A member as text, whichever JSON type it came in: 5 and "5" both give "5". Absent, null and
// empty all give "", so callers cannot tell them apart.
std::string member(const Json &o, const char *k)
{
    if (!o.is_object() || !o.contains(k))
        return "";
    const Json &v = o[k];
    return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : dump(v);
}

// A whole number member (number or decimal text); dflt when absent, false
// when it is not a number.
bool int_member(const Json &o, const char *k, long long dflt, long long *out)
{
    std::string s = member(o, k);
    if (s.empty()) {
        *out = dflt;
        return true;
    }
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    // The whole text has to be a number: "12x" stops at the x and is refused, as is a value
    // outside long long. *out is then left as it was.
    if (end == s.c_str() || *end != 0 || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

// Takes the JSON value true and the text "true"; anything else, such as "1" or an absent member,
// is false.
bool flag_member(const Json &o, const char *k)
{
    std::string s = member(o, k);
    return s == "true";
}

// Milliseconds of a tool's decimal text, to the nearest whole one.
std::string ms_text(const std::string &t)
{
    // "12.6" gives "13" and "0.031" gives "0". Text that is no number, a negative value and an
    // infinite one also give "0".
    char *end = nullptr;
    double v = strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(v) || v < 0)
        return "0";
    return std::to_string(static_cast<long long>(std::llround(v)));
}

// At most 300 bytes, to keep an error message short; text without a line end counts as one line.
std::string first_line(const std::string &text)
{
    std::string l = text.substr(0, text.find('\n'));
    return l.size() > 300 ? l.substr(0, 300) : l;
}

// Leading blanks vanish and no word is ever empty, which the parsers rely on when they look at a
// word's first character.
std::vector<std::string> words(const std::string &line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// The text after key ("ttl=") in a word list, or "".
std::string field_of(const std::vector<std::string> &ws, const std::string &key)
{
    for (const auto &w : ws)
        if (w.compare(0, key.size(), key) == 0)
            return w.substr(key.size());
    return "";
}

std::string strip_parens(std::string s)
{
    if (!s.empty() && s.back() == ':')
        s.pop_back();
    if (s.size() >= 2 && s.front() == '(' && s.back() == ')')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The most certain cause wins: a run that never started, then the time limit, then the tool's own
// first line, and the bare status only when it printed nothing.
std::string tool_error(const std::string &tool, const RunResult &r)
{
    if (!r.err.empty())
        return tool + ": " + r.err;
    if (r.timed_out)
        return tool + ": stopped after its time limit";
    std::string l = first_line(r.out);
    return tool + ": " + (l.empty() ? "failed with status " + std::to_string(r.status) : l);
}

// Returns true on errors too: true says the action was handled here, and *err_body tells how it
// ended.
bool ping(const std::string &ns, const Json &body, std::string *reply, std::string *err_body)
{
    // The options sit in an object named "destination", whose own "destination" member is the
    // address or name. An outer value that is not an object ends up as a missing destination.
    const Json d = body.is_object() ? body.value("destination", Json::object()) : Json::object();
    std::string dest = member(d, "destination");
    long long count = 0, size = 0, timeout = 0, interval = 0;
    if (dest.empty()) {
        *err_body = error_body(ns, "invalid-value", "Invalid params: ping destination missing");
        return true;
    }
    // Each value is parsed before its range is tested, and the first failure ends the chain. Zero
    // is let through for timeout and interval, and stands for the default below.
    if (!int_member(d, "repeat-count", 5, &count) || count < 1 || count > 64 ||
        !int_member(d, "data-size", 56, &size) || size < 0 || size > 65507 ||
        !int_member(d, "timeout", 2, &timeout) || timeout < 0 || timeout > 36 ||
        !int_member(d, "interval", 1000, &interval) || interval < 0 || interval > 3600000) {
        *err_body = error_body(ns, "invalid-value", "Invalid params: ping count, size, timeout or interval");
        return true;
    }
    if (interval == 0)
        interval = 1000;
    // Only an IPv6 address holds a colon, so a host name is always tried over IPv4.
    bool v6 = dest.find(':') != std::string::npos;
    std::vector<std::string> args = {"ping", v6 ? "-6" : "-4", "-c", std::to_string(count), "-s",
                                     std::to_string(size), "-W", std::to_string(timeout == 0 ? 2 : timeout)};
    char iv[32];
    snprintf(iv, sizeof iv, "%.3f", static_cast<double>(interval) / 1000.0);
    args.insert(args.end(), {"-i", iv});
    // The whole run: every interval, the last reply's wait, and a margin
    // (ping's own deadline would send past the count while nothing answers).
    long long limit = (count * interval) / 1000 + (timeout == 0 ? 2 : timeout) + 2;
    std::string src = member(d, "source");
    if (!src.empty())
        args.insert(args.end(), {"-I", src});
    if (flag_member(d, "do-not-frag"))
        args.insert(args.end(), {"-M", "do"});
    if (flag_member(d, "do-not-resolve"))
        args.push_back("-n");
    // After "--" a destination that begins with "-" is still read as a host and not as an option.
    args.insert(args.end(), {"--", dest});
    int nsfd = open_vrf_ns();
    // With the defaults, limit is 5 * 1000 / 1000 + 2 + 2 = 9, so the tool is killed after 14
    // seconds; normally it ends by itself well before.
    RunResult r = run_bounded(args, nsfd, static_cast<int>(limit + 5));
    if (nsfd >= 0)
        close(nsfd);
    // The summary line decides, not the exit status: ping exits non-zero when no reply came, yet
    // that is a valid answer with a success rate of 0.
    if (!r.err.empty() || r.timed_out || r.out.find("packets transmitted") == std::string::npos) {
        *err_body = error_body(ns, "operation-failed", tool_error("ping", r));
        return true;
    }
    Json rec = ping_record(r.out, dest);
    // The record repeats the request's values. A timeout of 0 is shown as "0" although ping waited
    // 2 seconds, while an interval of 0 has already become 1000.
    rec["data-size"] = std::to_string(size);
    rec["repeat-count"] = std::to_string(count);
    rec["timeout"] = std::to_string(timeout);
    rec["interval"] = interval;
    // The two families differ in shape: ipv6 holds the record itself, ipv4 a list with one record.
    Json pr = v6 ? Json{{"ipv6", rec}} : Json{{"ipv4", Json::array({rec})}};
    *reply = dump(Json{{kPingOut, {{"ping-response", pr}}}});
    return true;
}

// TracerouteResponse states of the markers traceroute prints after a time.
void marker_state(const std::string &m, int *state, int *code)
{
    // Matched as prefixes, so a marker with a suffix such as "!F-1400" still gives 8. An unknown
    // marker leaves the caller's values alone.
    static const struct {
        const char *m;
        int state;
    } table[] = {{"!H", 4}, {"!N", 5}, {"!P", 6}, {"!S", 7}, {"!F", 8}, {"!X", 9}, {"!V", 10}, {"!C", 11}};
    for (const auto &e : table)
        if (m.compare(0, strlen(e.m), e.m) == 0) {
            *state = e.state;
            return;
        }
    // A numeric marker carries the ICMP code: "!13" gives state 3 and code 13.
    if (m.size() > 1 && m[0] == '!' && isdigit(static_cast<unsigned char>(m[1]))) {
        *state = 3;
        *code = atoi(m.c_str() + 1);
    }
}

bool traceroute(const std::string &ns, const Json &body, std::string *reply, std::string *err_body)
{
    const Json d = body.is_object() ? body.value("destination", Json::object()) : Json::object();
    std::string dest = member(d, "destination");
    long long wait = 0, probes = 0, first = 0, last = 0;
    if (dest.empty()) {
        *err_body = error_body(ns, "invalid-value", "Invalid params: traceroute destination missing");
        return true;
    }
    // min-ttl has to be read before max-ttl, which is compared with it. A min-ttl of 40 without a
    // max-ttl is refused, as the default 30 lies below it.
    if (!int_member(d, "timeout", 3, &wait) || wait < 1 || wait > 36 || !int_member(d, "probe", 1, &probes) ||
        probes < 1 || probes > 3 || !int_member(d, "min-ttl", 1, &first) || first < 1 || first > 255 ||
        !int_member(d, "max-ttl", 30, &last) || last < first || last > 255) {
        *err_body = error_body(ns, "invalid-value", "Invalid params: traceroute timeout, probe or ttl");
        return true;
    }
    bool v6 = dest.find(':') != std::string::npos;
    std::vector<std::string> args = {"traceroute", v6 ? "-6" : "-4", "-q", std::to_string(probes), "-f",
                                     std::to_string(first), "-m", std::to_string(last), "-w", std::to_string(wait)};
    std::string src = member(d, "source");
    if (!src.empty())
        args.insert(args.end(), {"-s", src});
    if (flag_member(d, "do-not-fragment"))
        args.push_back("-F");
    if (flag_member(d, "numeric"))
        args.push_back("-n");
    args.insert(args.end(), {"--", dest});
    // Probes go out in parallel groups; every hop at most waits once per
    // probe, and the run as a whole is cut at five minutes.
    long long limit = (last - first + 1) * probes * wait + 5;
    // The defaults give 30 * 1 * 3 + 5 = 95 seconds; the widest request would give 255 * 3 * 36 +
    // 5 = 27545 and is cut to 300.
    limit = limit > 300 ? 300 : limit;
    int nsfd = open_vrf_ns();
    RunResult r = run_bounded(args, nsfd, static_cast<int>(limit));
    if (nsfd >= 0)
        close(nsfd);
    // Output is parsed even when the run hit its time limit: the hops found by then are answered
    // as a normal reply, and only a run without hops is an error.
    Json rec = r.err.empty() ? traceroute_record(r.out) : Json::object();
    if (!r.err.empty() || rec["hops"]["hop"].empty()) {
        std::string why = tool_error("traceroute", r);
        if (r.err.empty() && r.out.find("Name or service not known") != std::string::npos)
            why = "Bad hostname or address: " + why;
        *err_body = error_body(ns, "operation-failed", why);
        return true;
    }
    *reply = dump(Json{{kTraceOut, {{"traceroute-response", {{v6 ? "ipv6" : "ipv4", rec}}}}}});
    return true;
}

}  // namespace

// Starts from zeros so that a run without replies still yields these members; success-rate is
// added only by the summary line.
Json ping_record(const std::string &output, const std::string &destination)
{
    Json replies = Json::array();
    Json rec = {{"source", destination}, {"destination", destination}, {"total", "0"}, {"hits", "0"},
                {"rtt-min", "0"}, {"rtt-avg", "0"}, {"rtt-max", "0"}, {"std-dev", "0"}};
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> ws = words(line);
        // "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.031 ms", or
        // "... from name (address): ..." when names are resolved.
        if (ws.size() >= 4 && ws[1] == "bytes" && ws[2] == "from") {
            std::string from = ws[3];
            if (ws.size() >= 5 && ws[4].front() == '(')
                from = ws[4];
            std::string t = field_of(ws, "time=");
            if (t.empty())
                continue;  // an error report ("Destination Host Unreachable")
            replies.push_back({{"reply-source", strip_parens(from)},
                               {"time", ms_text(t)},
                               {"bytes", ws[0]},
                               {"reply-index", field_of(ws, "icmp_seq=")},
                               {"ttl", field_of(ws, "ttl=")},
                               {"result", "!"}});
        } else if (line.find("packets transmitted") != std::string::npos && ws.size() >= 4) {
            // "5 packets transmitted, 4 received" has the counts as its first and fourth words.
            // The rate is a whole percentage rounded down: 4 of 5 gives 80, 2 of 3 gives 66.
            rec["total"] = ws[0];
            rec["hits"] = ws[3];
            long long tx = atoll(ws[0].c_str()), rx = atoll(ws[3].c_str());
            rec["success-rate"] = std::to_string(tx > 0 ? rx * 100 / tx : 0);
        } else if (line.compare(0, 4, "rtt ") == 0 && ws.size() >= 4) {
            // In "rtt min/avg/max/mdev = 0.1/0.2/0.3/0.1 ms" the fourth word holds the figures.
            // Unless it splits into exactly four, the zeros stay.
            std::vector<std::string> v;
            std::stringstream parts(ws[3]);
            std::string p;
            while (std::getline(parts, p, '/'))
                v.push_back(p);
            if (v.size() == 4) {
                rec["rtt-min"] = ms_text(v[0]);
                rec["rtt-avg"] = ms_text(v[1]);
                rec["rtt-max"] = ms_text(v[2]);
                rec["std-dev"] = ms_text(v[3]);
            }
        }
    }
    rec["replies"] = {{"reply", replies}};
    return rec;
}

Json traceroute_record(const std::string &output)
{
    Json rec = {{"dest-hostname", ""}, {"destination", ""}, {"data-size", 0}};
    Json hops = Json::array();
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> ws = words(line);
        // "traceroute to name (address), 30 hops max, 60 byte packets"
        if (ws.size() >= 4 && ws[0] == "traceroute" && ws[1] == "to") {
            rec["dest-hostname"] = ws[2];
            std::string a = ws[3];
            if (!a.empty() && a.back() == ',')
                a.pop_back();
            rec["destination"] = strip_parens(a);
            // The size is the number before "byte"; starting at 1 keeps i - 1 inside the list.
            for (size_t i = 1; i < ws.size(); i++)
                if (ws[i].compare(0, 4, "byte") == 0)
                    rec["data-size"] = atoi(ws[i - 1].c_str());
            continue;
        }
        // A hop line begins with its number; messages and blank lines are passed over.
        if (ws.empty() || ws[0].find_first_not_of("0123456789") != std::string::npos)
            continue;
        // " 1  name (address)  0.116 ms !H  *  address2  0.2 ms"
        Json probes = Json::array();
        // Kept across the probes of one line, because traceroute prints an address once and then
        // only when another router answers.
        std::string addr, name;
        for (size_t i = 1; i < ws.size(); i++) {
            const std::string &w = ws[i];
            // A lost probe has no address of its own, but addr and name stay for the probes after
            // it.
            if (w == "*") {
                probes.push_back({{"result", "*"}, {"delta-time", 0}, {"hop-address", ""}, {"hop-hostname", ""},
                                  {"probe-index", static_cast<int>(probes.size()) + 1}, {"state", 1},
                                  {"icmp-code", 0}});
            } else if (i + 1 < ws.size() && ws[i + 1] == "ms") {
                // A time is known by the "ms" after it, so this test has to come before the one
                // for bare words, which would take the number for a host name.
                int state = 0, code = 0;
                if (i + 2 < ws.size() && ws[i + 2][0] == '!')
                    marker_state(ws[i + 2], &state, &code);
                probes.push_back({{"result", "!"}, {"delta-time", std::atoi(ms_text(w).c_str())},
                                  {"hop-address", addr}, {"hop-hostname", name},
                                  {"probe-index", static_cast<int>(probes.size()) + 1}, {"state", state},
                                  {"icmp-code", code}});
                // Steps over "ms", which would otherwise become the next name; a marker after it
                // is passed over in the next round.
                i++;
            } else if (w[0] == '(') {
                addr = strip_parens(w);
            } else if (w[0] != '!') {
                // A bare word sets both, as numeric output prints only the address. When a name
                // was printed, the parenthesised address that follows replaces addr.
                addr = name = w;
            }
        }
        if (probes.empty())
            continue;
        // The hop itself carries the address and name last seen on its line, both empty when every
        // probe was lost.
        hops.push_back({{"hop-index", atoi(ws[0].c_str())}, {"hop-address", addr}, {"hop-hostname", name},
                        {"probes", {{"probe", probes}}}});
    }
    rec["hops"] = {{"hop", hops}};
    return rec;
}

// For a key it does not know it leaves both outputs untouched, so the caller can try other
// handlers.
bool probe_action(const std::string &ns, const std::string &key, const Json &body, std::string *reply,
                  std::string *err_body)
{
    if (key == kPingAct)
        return ping(ns, body, reply, err_body);
    if (key == kTraceAct)
        return traceroute(ns, body, reply, err_body);
    return false;
}

}  // namespace yfe
