// Flag syntax: "-name" or "--name"; text and integer flags take "=value" or
// the next argument; booleans take their name alone or "=true"/"=false".
#include "kit/flags.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace tessal {

Flags &flags()
{
    static Flags f;
    return f;
}

namespace {

enum class Kind { Bool, Text, Int };

struct Def {
    const char *name;
    Kind kind;
    const char *dflt;
    const char *help;
    std::function<void *(Flags *)> field;
};

const std::vector<Def> &defs()
{
    static const std::vector<Def> d = {
        {"coverage", Kind::Bool, "false", "Using coverage binary if true", [](Flags *f) -> void * { return &f->coverage; }},
        {"trustpoint", Kind::Text, "", "Trustpoint name", [](Flags *f) -> void * { return &f->trustpoint; }},
        {"cert_file", Kind::Text, "/misc/config/grpc/tessal.pem", "The TLS cert file", [](Flags *f) -> void * { return &f->cert_file; }},
        {"key_file", Kind::Text, "/misc/config/grpc/tessal.key", "The TLS key file", [](Flags *f) -> void * { return &f->key_file; }},
        {"ca_file", Kind::Text, "/misc/config/grpc/ca.cert", "The TLS ca file", [](Flags *f) -> void * { return &f->ca_file; }},
        {"net_proto", Kind::Text, "tcp", "tcp4, tcp6, tcp", [](Flags *f) -> void * { return &f->net_proto; }},
        {"socket_ns_path", Kind::Text, "/var/run/netns/global-vrf",
         "Namespace the socket listens in (empty string to indicate default NNS)",
         [](Flags *f) -> void * { return &f->socket_ns_path; }},
        {"exec_proc", Kind::Text, "/pkg/bin/vesk_cli_acc", "The process to run", [](Flags *f) -> void * { return &f->exec_proc; }},
        {"exec_args", Kind::Text, "", "The process arguments", [](Flags *f) -> void * { return &f->exec_args; }},
        {"cmd_out_file", Kind::Text, "/tmp/cmd.txt", "Command output file", [](Flags *f) -> void * { return &f->cmd_out_file; }},
        {"gc_percent", Kind::Int, "75", "Garbage collection target percentage", [](Flags *f) -> void * { return &f->gc_percent; }},
        {"port", Kind::Int, "57400", "The server port", [](Flags *f) -> void * { return &f->port; }},
        {"max-request-total", Kind::Int, "128", "Maximum concurrent requests in total",
         [](Flags *f) -> void * { return &f->max_request_total; }},
        {"max-tcp-con", Kind::Int, "384", "Maximum TCP connections accepted on gRPC server port",
         [](Flags *f) -> void * { return &f->max_tcp_con; }},
        {"max-request-per-user", Kind::Int, "10", "Maximum concurrent requests per user name",
         [](Flags *f) -> void * { return &f->max_request_per_user; }},
        {"shell-start", Kind::Bool, "false", "start tessald from shell", [](Flags *f) -> void * { return &f->shell_start; }},
        {"channel_expiry", Kind::Int, "3600", "Time out threshold for configuration channel",
         [](Flags *f) -> void * { return &f->channel_expiry; }},
        {"cred_expiry", Kind::Int, "120",
         "Time in seconds an entry can stay in the authentication cache before it needs to be refreshed.",
         [](Flags *f) -> void * { return &f->cred_expiry; }},
        {"dummy_resp", Kind::Int, "0", "Dummy response option.  For testing only", [](Flags *f) -> void * { return &f->dummy_resp; }},
        {"chan_buf", Kind::Int, "10", "Channel buffer", [](Flags *f) -> void * { return &f->chan_buf; }},
        {"cli_json", Kind::Bool, "false", "Enable CLI show Command JSON output", [](Flags *f) -> void * { return &f->cli_json; }},
        {"sl", Kind::Bool, "true", "Enable Service Layer", [](Flags *f) -> void * { return &f->sl; }},
        {"p4rt", Kind::Bool, "true", "Enable P4 Runtime", [](Flags *f) -> void * { return &f->p4rt; }},
        {"grpc_tracing", Kind::Bool, "false", "Enable gRPC tracing", [](Flags *f) -> void * { return &f->grpc_tracing; }},
        {"grpc_trace_port", Kind::Int, "57889", "gRPC trace port", [](Flags *f) -> void * { return &f->grpc_trace_port; }},
        {"min-client-ka-interval", Kind::Int, "300", "Minimum client keepalive ping time",
         [](Flags *f) -> void * { return &f->min_client_ka_interval; }},
        {"svrNameDefault", Kind::Text, "DEFAULT", "Default gRPC server name per openconfig-system-grpc.yang model",
         [](Flags *f) -> void * { return &f->svrNameDefault; }},
        {"max-get-paths", Kind::Int, "1000", "Maximum paths in one gNMI Get request",
         [](Flags *f) -> void * { return &f->max_get_paths; }},
        {"max-set-updates", Kind::Int, "10000", "Maximum replaces and updates together in one gNMI Set request",
         [](Flags *f) -> void * { return &f->max_set_updates; }},
        {"max-set-deletes", Kind::Int, "10000", "Maximum deletes in one gNMI Set request",
         [](Flags *f) -> void * { return &f->max_set_deletes; }},
        {"max-reply-bytes", Kind::Int, "16777216", "Maximum size in bytes of the answer to one gNMI Get",
         [](Flags *f) -> void * { return &f->max_reply_bytes; }},
        {"max-unauth-per-source", Kind::Int, "8",
         "Maximum connections of one source address without an authenticated call",
         [](Flags *f) -> void * { return &f->max_unauth_per_source; }},
        {"tls-handshake-timeout", Kind::Int, "5", "Seconds a client has to finish its TLS handshake",
         [](Flags *f) -> void * { return &f->tls_handshake_timeout; }},
        {"max-log-bytes", Kind::Int, "16777216",
         "Size in bytes past which the log moves to tessald_go.log.1 and starts afresh (0: unbounded)",
         [](Flags *f) -> void * { return &f->max_log_bytes; }},
    };
    return d;
}

bool parse_bool(const std::string &v, bool *out)
{
    if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
        *out = true;
        return true;
    }
    if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
        *out = false;
        return true;
    }
    return false;
}

bool parse_int(const std::string &v, int64_t *out)
{
    if (v.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    long long n = strtoll(v.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0')
        return false;
    *out = n;
    return true;
}

}  // namespace

ParseResult parse_flags(const std::vector<std::string> &args, Flags *f, std::string *err)
{
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a.size() < 2 || a[0] != '-')
            return ParseResult::Ok;
        size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2)
            return ParseResult::Ok;  // "--" ends the flags
        std::string body = a.substr(dashes);
        if (body.empty() || body[0] == '-' || body[0] == '=') {
            *err = "bad flag syntax: " + a;
            return ParseResult::Error;
        }
        std::string name = body, value;
        bool has_value = false;
        size_t eq = body.find('=');
        if (eq != std::string::npos) {
            name = body.substr(0, eq);
            value = body.substr(eq + 1);
            has_value = true;
        }
        const Def *d = nullptr;
        for (const Def &x : defs())
            if (name == x.name)
                d = &x;
        if (!d) {
            if (name == "h" || name == "help")
                return ParseResult::Help;
            *err = "flag provided but not defined: -" + name;
            return ParseResult::Error;
        }
        if (d->kind == Kind::Bool) {
            bool b = true;
            if (has_value && !parse_bool(value, &b)) {
                *err = "invalid boolean value \"" + value + "\" for -" + name;
                return ParseResult::Error;
            }
            *static_cast<bool *>(d->field(f)) = b;
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) {
                *err = "flag needs an argument: -" + name;
                return ParseResult::Error;
            }
            value = args[++i];
        }
        if (d->kind == Kind::Text) {
            *static_cast<std::string *>(d->field(f)) = value;
        } else {
            int64_t n;
            if (!parse_int(value, &n)) {
                *err = "invalid value \"" + value + "\" for flag -" + name;
                return ParseResult::Error;
            }
            *static_cast<int64_t *>(d->field(f)) = n;
        }
    }
    return ParseResult::Ok;
}

std::string usage_text()
{
    std::string s = "Usage of tessald:\n";
    for (const Def &d : defs()) {
        s += "  -";
        s += d.name;
        if (d.kind == Kind::Text)
            s += " string";
        else if (d.kind == Kind::Int)
            s += " int";
        s += "\n    \t";
        s += d.help;
        if (d.kind == Kind::Text && *d.dflt)
            s += std::string(" (default \"") + d.dflt + "\")";
        else if (d.kind != Kind::Text && std::string(d.dflt) != "false" && std::string(d.dflt) != "0")
            s += std::string(" (default ") + d.dflt + ")";
        s += "\n";
    }
    return s;
}

}  // namespace tessal
