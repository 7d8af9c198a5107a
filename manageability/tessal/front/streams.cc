/*
 * Holds the open streams by id and a count per user, two maps that change together under g_mu.
 * RecordStream admits a stream if both limits leave room; its id must go back to UnrecordStream at
 * the end, or the stream keeps counting against both.
 */
#include "front/streams.h"

#include <mutex>

#include "cfg/cfg_mgmt.h"

namespace tessal {

namespace {

std::mutex g_mu;
std::map<int64_t, Stream> g_streams;        // guarded by g_mu
std::map<std::string, uint64_t> g_per_user;  // guarded by g_mu
// Incremented before use, so the first id is 1 and 0 stays free to mean that nothing was recorded.
int64_t g_last_id;                           // guarded by g_mu

}  // namespace

std::string StreamsExceededError::Error() const
{
    return std::string("exceeded the maximum number of streaming gRPCs") + (PerUser ? " per user" : "") + ": " +
           std::to_string(Limit);
}

std::pair<int64_t, std::optional<StreamsExceededError>> RecordStream(const DaemonContext &d, const Stream *s)
{
    if (!s)
        return {0, std::nullopt};
    // Read before the table's mutex: the two locks are never held together.
    uint64_t total = d.cfg.ConfigMaxStreams(), per_user = d.cfg.ConfigMaxStreamsPerUser();
    std::lock_guard<std::mutex> g(g_mu);
    // With a limit of 2, the third stream is refused; a limit of 0 refuses every stream.
    if (g_streams.size() >= total)
        return {0, StreamsExceededError{total, false}};
    auto it = g_per_user.find(s->User);
    if ((it == g_per_user.end() ? 0 : it->second) >= per_user)
        return {0, StreamsExceededError{per_user, true}};
    g_per_user[s->User]++;
    int64_t id = ++g_last_id;
    g_streams[id] = *s;
    return {id, std::nullopt};
}

void UnrecordStream(int64_t id)
{
    std::lock_guard<std::mutex> g(g_mu);
    auto it = g_streams.find(id);
    if (it == g_streams.end())
        return;
    auto u = g_per_user.find(it->second.User);
    // The entry goes with the user's last stream, so the map holds only users with open streams.
    if (u != g_per_user.end() && --u->second == 0)
        g_per_user.erase(u);
    g_streams.erase(it);
}

void streamsSnapshot(std::map<int64_t, Stream> *by_id, std::map<std::string, uint64_t> *per_user)
{
    std::lock_guard<std::mutex> g(g_mu);
    *by_id = g_streams;
    *per_user = g_per_user;
}

}  // namespace tessal
