// Command-line flags of tessald: process-wide values written by the parse at
// start (and by the few start-up steps that raise or replace a value) before
// any other thread reads them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessal {

struct Flags {
    bool coverage = false;
    std::string trustpoint;
    std::string cert_file = "/misc/config/grpc/tessal.pem";
    std::string key_file = "/misc/config/grpc/tessal.key";
    std::string ca_file = "/misc/config/grpc/ca.cert";
    std::string net_proto = "tcp";
    std::string socket_ns_path = "/var/run/netns/global-vrf";
    std::string exec_proc = "/pkg/bin/vesk_cli_acc";
    std::string exec_args;
    std::string cmd_out_file = "/tmp/cmd.txt";
    int64_t gc_percent = 75;
    int64_t port = 57400;
    int64_t max_request_total = 128;
    int64_t max_tcp_con = 384;
    int64_t max_request_per_user = 10;
    bool shell_start = false;
    int64_t channel_expiry = 3600;
    int64_t cred_expiry = 120;
    int64_t dummy_resp = 0;
    int64_t chan_buf = 10;
    bool cli_json = false;
    bool sl = true;
    bool p4rt = true;
    bool grpc_tracing = false;
    int64_t grpc_trace_port = 57889;
    int64_t min_client_ka_interval = 300;
    std::string svrNameDefault = "DEFAULT";
    // Work one request may ask for, refused past these before it is done.
    int64_t max_get_paths = 1000;
    int64_t max_set_updates = 10000;  // replaces and updates together
    int64_t max_set_deletes = 10000;
    int64_t max_reply_bytes = 16 << 20;
    // Connections of one source address without an authenticated call yet,
    // and how long a TLS handshake may take.
    int64_t max_unauth_per_source = 8;
    int64_t tls_handshake_timeout = 5;
    // The log's size before it moves aside (one older file is kept).
    int64_t max_log_bytes = 16 << 20;
};

// The process's flags.
Flags &flags();

enum class ParseResult { Ok, Help, Error };

// Parses the arguments after the program name into *f. On Error, *err names
// the problem. Parsing stops at the first non-flag argument or after "--".
ParseResult parse_flags(const std::vector<std::string> &args, Flags *f, std::string *err);

// The usage text: every flag with its help text and default.
std::string usage_text();

}  // namespace tessal
