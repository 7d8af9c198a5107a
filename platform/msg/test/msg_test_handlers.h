// Handlers of the channel test server, shared by the server program and the
// in-process tests.
#pragma once

#include <cstdint>

#include "event_mgr.h"

enum : uint32_t {
    T_ECHO = 1,        // reply with the request
    T_STATUS = 2,      // u32 status: answer with it
    T_BIG = 3,         // u32 n: reply n bytes of a pattern
    T_NOREPLY = 4,     // never answered
    T_PULSE = 5,       // sigevent, u64 value: pulse the client, answer the send's errno
    T_RENDEZVOUS = 6,  // u32 n: answer once n handlers wait at once (ETIMEDOUT after 5 s)
    T_PEER = 7,        // reply {i32 pid, char node[32]}
    T_STATS = 8,       // reply {u32 opens, u32 closes, u32 live records}
    T_SELECT_WAKE = 9, // deliver the client's armed select notification
    T_DATUM = 10,      // u64: keep it as the channel client's datum, reply the old one
};

struct TestStats {
    uint32_t opens, closes, live;
    uint32_t held;  // requests taken and never answered
};

// Attaches every handler to evm. 0 or an errno value.
int msg_test_server_setup(event_mgr_t *evm);

// Pattern byte i of the big replies.
inline uint8_t msg_test_pattern(size_t i)
{
    return (uint8_t)(i * 131 + 7);
}
