// The exec prompt of a terminal line (stand-in): its commands, apart from
// the program's start (vty_exec.cc), so a fuzzer drives them in-process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vty_exec {

constexpr size_t kLineMax = 256;

// A session table, opened read-only before the privileges go.
struct Table {
    const char *name;
    uint32_t hdr_size;
    uint32_t clients;
    int fd = -1;
};
struct Facts {
    std::string version, hostname, node;
};
extern Facts g_facts;
extern Table g_tables[2];
extern std::string g_line;  // this session's line

void say(const std::string &s);
// A text of a fixed-size field, cut at its size and shown printable only.
std::string shown(const char *p, size_t max);
// One line's command; false: the session ends.
bool run(const std::string &line);
// Drops to the exec account for good; false with *why.
bool drop_privileges(std::string *why);

// The bytes of the user's lines as they come, at most kLineMax a line.
struct Input {
    std::string prompt, pending;
    bool too_long = false;
};
// Runs each whole line of b and prompts again; false once one ends the
// session.
bool feed(const char *b, size_t n, Input *in);

}  // namespace vty_exec
