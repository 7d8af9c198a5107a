// Reader of the session manager's list of open edit sessions: one line per
// session, "id created last_op enqueued dequeued queue_len max_queue
// last_op_type<TAB>user".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat_root.h"
#include "yfed_api.h"

// Loads the session list into a vector private to the calling thread and hands out pointers to its
// elements, which the accessors read. yfed_session_first refills that vector, so it must run
// before yfed_session_next on the same thread; calling it again there, or ending the thread,
// leaves earlier pointers dangling.
struct yfed_session {
    uint32_t id = 0;
    unsigned long long created = 0, last_op = 0;
    uint32_t enqueued = 0, dequeued = 0, queue_len = 0, max_queue = 0;
    std::string type, user;
};

namespace {

thread_local std::vector<yfed_session> t_sessions;

bool parse_session(const std::string &line, yfed_session *out)
{
    // Numbers are read only before the first tab, so a user may hold spaces or further tabs.
    size_t tab = line.find('\t');
    if (tab == std::string::npos)
        return false;
    std::istringstream in(line.substr(0, tab));
    // All seven numbers must fit their fields: a queue_len of 4294967296 overflows uint32_t and
    // drops the line.
    if (!(in >> out->id >> out->created >> out->last_op >> out->enqueued >> out->dequeued >> out->queue_len >>
          out->max_queue))
        return false;
    in >> out->type;  // empty before the first operation
    out->user = line.substr(tab + 1);
    return true;
}

}  // namespace

extern "C" const yfed_session_t *yfed_session_first(void)
{
    t_sessions.clear();
    char path[PLAT_PATH_MAX];
    if (plat_path("/var/run/yfed/sessions", path, sizeof path) != 0)
        return nullptr;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        yfed_session s;
        if (parse_session(line, &s))
            t_sessions.push_back(s);
    }
    // Null covers a missing file as well as one with no line that parses.
    return t_sessions.empty() ? nullptr : &t_sessions[0];
}

extern "C" const yfed_session_t *yfed_session_next(const yfed_session_t *s)
{
    // The last entry has no successor: with three sessions, &t_sessions[1] gives &t_sessions[2],
    // which gives null.
    if (!s || t_sessions.empty() || s < &t_sessions.front() || s >= &t_sessions.back())
        return nullptr;
    return s + 1;
}

extern "C" uint32_t yfed_session_id(const yfed_session_t *s) { return s ? s->id : 0; }
extern "C" uint64_t yfed_session_creation_time(const yfed_session_t *s) { return s ? s->created : 0; }
extern "C" uint64_t yfed_session_last_op_time(const yfed_session_t *s) { return s ? s->last_op : 0; }
// The text belongs to the entry and lasts only as long as it does.
extern "C" const char *yfed_session_last_op_req_type(const yfed_session_t *s) { return s ? s->type.c_str() : ""; }
extern "C" const char *yfed_session_user(const yfed_session_t *s) { return s ? s->user.c_str() : ""; }
extern "C" uint32_t yfed_session_req_enqueued(const yfed_session_t *s) { return s ? s->enqueued : 0; }
extern "C" uint32_t yfed_session_req_dequeued(const yfed_session_t *s) { return s ? s->dequeued : 0; }
extern "C" uint32_t yfed_session_req_queue_len(const yfed_session_t *s) { return s ? s->queue_len : 0; }
extern "C" uint32_t yfed_session_maxever_req_queue_len(const yfed_session_t *s) { return s ? s->max_queue : 0; }
