// Open streaming calls, held to a total and a per-user limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cfg/daemon.h"

namespace tessal {

struct Stream {
    int64_t RequestID = 0;
    std::string User;
    std::string IP;
    int64_t Port = -1;
    int8_t Type = 0;  // 1 dial-in subscription, 2 gNMI Subscribe
    std::chrono::system_clock::time_point Created;
};

struct StreamsExceededError {
    uint64_t Limit = 0;
    bool PerUser = false;
    std::string Error() const;
};

// The limits (Streams of d's configuration state) are read at the call.
// (id, none) or (0, the refusal); a missing stream records nothing.
std::pair<int64_t, std::optional<StreamsExceededError>> RecordStream(const DaemonContext &d, const Stream *s);
// Forgets one stream; an unknown id is ignored.
void UnrecordStream(int64_t id);

// Copies of both maps under the table's mutex (open-streams request).
void streamsSnapshot(std::map<int64_t, Stream> *by_id, std::map<std::string, uint64_t> *per_user);

}  // namespace tessal
