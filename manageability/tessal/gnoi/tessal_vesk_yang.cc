#include "gnoi/tessal_vesk_yang.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "kit/tessald_vesk.h"

namespace tessal::gnoi {

namespace {

bool non_printable(uint32_t c)
{
    return (c >= 0x7F && c <= 0xA0) || c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x61C || c == 0x6DD ||
           c == 0x70F || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0x3000 ||
           (c >= 0xD800 && c <= 0xF8FF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c >= 0xFFFE ||
           (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000;
}

void put_u(std::string *out, uint32_t c)
{
    char buf[8];
    snprintf(buf, sizeof buf, "\\u%04X", c & 0xFFFF);
    out->append(buf);
}

// One UTF-8 sequence at s[i]: its code point and length, or 0 length when
// the bytes are not a well-formed, shortest sequence.
size_t utf8_next(const std::string &s, size_t i, uint32_t *cp)
{
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    uint32_t c = b & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < n; k++) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (t & 0x3F);
    }
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *cp = c;
    return n;
}

std::string value_text(const VeskValue &v)
{
    if (auto *s = std::get_if<std::string>(&v))
        return veskEscape(*s);
    if (auto *i = std::get_if<int64_t>(&v))
        return std::to_string(*i);
    if (auto *u = std::get_if<uint64_t>(&v))
        return std::to_string(*u);
    return std::get<bool>(v) ? "true" : "false";
}

bool is_set(const VeskValue &v)
{
    if (auto *s = std::get_if<std::string>(&v))
        return !s->empty();
    if (auto *i = std::get_if<int64_t>(&v))
        return *i != 0;
    if (auto *u = std::get_if<uint64_t>(&v))
        return *u != 0;
    return std::get<bool>(v);
}

// Every template is parsed under this name; its errors carry it.
#define VESK_TEMPLATE_ERR "template: veskYangTemplate: "

// Template tree: text, an action on a field, or a conditional section.
struct Node {
    enum Kind { Text, Str, Num, Quoted, If } kind = Text;
    std::string text;  // Text: literal; others: field name
    std::vector<Node> body;
};

bool parse(const std::string &t, size_t *pos, std::vector<Node> *out, bool in_if, std::string *err)
{
    while (*pos < t.size()) {
        size_t open = t.find("{{", *pos);
        if (open == std::string::npos) {
            out->push_back({Node::Text, t.substr(*pos), {}});
            *pos = t.size();
            break;
        }
        if (open > *pos)
            out->push_back({Node::Text, t.substr(*pos, open - *pos), {}});
        size_t close = t.find("}}", open + 2);
        if (close == std::string::npos) {
            *err = VESK_TEMPLATE_ERR "unclosed action";
            return false;
        }
        std::string act = t.substr(open + 2, close - open - 2);
        *pos = close + 2;
        if (act == "end") {
            if (!in_if) {
                *err = VESK_TEMPLATE_ERR "unexpected {{end}}";
                return false;
            }
            return true;
        }
        size_t sp = act.find(' ');
        std::string verb = act.substr(0, sp);
        std::string arg = sp == std::string::npos ? "" : act.substr(sp + 1);
        if (arg.size() < 2 || arg[0] != '.') {
            *err = VESK_TEMPLATE_ERR "bad action {{" + act + "}}";
            return false;
        }
        Node n;
        n.text = arg.substr(1);
        if (verb == "if") {
            n.kind = Node::If;
            if (!parse(t, pos, &n.body, true, err))
                return false;
        } else if (verb == "str") {
            n.kind = Node::Str;
        } else if (verb == "num") {
            n.kind = Node::Num;
        } else if (verb == "quoted") {
            n.kind = Node::Quoted;
        } else {
            *err = VESK_TEMPLATE_ERR "unknown function " + verb;
            return false;
        }
        out->push_back(std::move(n));
    }
    if (in_if) {
        *err = VESK_TEMPLATE_ERR "unexpected EOF";
        return false;
    }
    return true;
}

bool run(const std::vector<Node> &nodes, const std::vector<VeskField> &f, std::string *out, std::string *err)
{
    for (const Node &n : nodes) {
        if (n.kind == Node::Text) {
            for (char c : n.text)
                if (c != '\n')
                    out->push_back(c);
            continue;
        }
        const VeskValue *v = nullptr;
        for (const VeskField &x : f)
            if (n.text == x.name)
                v = &x.value;
        if (!v) {
            *err = VESK_TEMPLATE_ERR "can't evaluate field " + n.text;
            return false;
        }
        switch (n.kind) {
        case Node::If:
            if (is_set(*v) && !run(n.body, f, out, err))
                return false;
            break;
        case Node::Str:
        case Node::Quoted:
            *out += "\"" + value_text(*v) + "\"";
            break;
        case Node::Num:
            *out += value_text(*v);
            break;
        case Node::Text:
            break;
        }
    }
    return true;
}

// Drops every comma outside a string that follows an opening bracket or
// another comma, or precedes a closing bracket.
std::string tidy_commas(const std::string &in)
{
    std::string out;
    bool str = false, esc = false;
    for (size_t i = 0; i < in.size(); i++) {
        char c = in[i];
        if (str) {
            out.push_back(c);
            if (esc)
                esc = false;
            else if (c == '\\')
                esc = true;
            else if (c == '"')
                str = false;
            continue;
        }
        if (c == '"') {
            str = true;
        } else if (c == ',') {
            size_t p = out.find_last_not_of(" \t\r");
            char prev = p == std::string::npos ? '{' : out[p];
            size_t q = in.find_first_not_of(" \t\r", i + 1);
            char next = q == std::string::npos ? '}' : in[q];
            if (prev == '{' || prev == '[' || prev == ',' || next == '}' || next == ']')
                continue;
        }
        out.push_back(c);
    }
    return out;
}

VeskJson render(const char *tmpl, const VeskYangHelper &r)
{
    return generateVeskYangJson(tmpl, r);
}

std::string title_case(const std::string &s)
{
    std::string out;
    bool start = true;
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        out.push_back(static_cast<char>(start ? toupper(c) : tolower(c)));
        start = !isalnum(c);
    }
    return out;
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string veskEscape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\'': out += "\\u0027"; break;
            case '<': out += "\\u003C"; break;
            case '>': out += "\\u003E"; break;
            case '&': out += "\\u0026"; break;
            case '=': out += "\\u003D"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    put_u(&out, c);
                else
                    out.push_back(static_cast<char>(c));
            }
            i++;
            continue;
        }
        uint32_t cp = 0;
        size_t n = utf8_next(s, i, &cp);
        if (n == 0) {
            out += "\\uFFFD";
            i++;
            continue;
        }
        if (!non_printable(cp)) {
            out.append(s, i, n);
        } else if (cp > 0xFFFF) {
            uint32_t v = cp - 0x10000;
            put_u(&out, 0xD800 + (v >> 10));
            put_u(&out, 0xDC00 + (v & 0x3FF));
        } else {
            put_u(&out, cp);
        }
        i += n;
    }
    return out;
}

VeskJson generateVeskYangJson(const std::string &tmpl, const VeskYangHelper &rec)
{
    std::vector<Node> nodes;
    size_t pos = 0;
    VeskJson r;
    if (!parse(tmpl, &pos, &nodes, false, &r.err))
        return r;
    std::string out;
    if (!run(nodes, rec.fields(), &out, &r.err))
        return r;
    r.text = tidy_commas(out);
    return r;
}

// ---- Records: fields and templates ----

std::vector<VeskField> VeskClearBGPNeighborRequest::fields() const
{
    return {{"IpAddr", IpAddr}, {"Instance", Instance}, {"Mode", int64_t(Mode)}};
}

VeskJson VeskClearBGPNeighborRequest::EmitVeskYangJson() const
{
    static const char *nodes[4][3] = {
        {"clear-bgp-vrf-afi-safi-all-soft-out", "clear-bgp-vrf-afi-safi-all-soft-in", "clear-bgp-vrf-all"},
        {"clear-bgp-afi-safi-all-soft-out", "clear-bgp-afi-safi-all-soft-in", "clear-bgp-all"},
        {"clear-bgp-vrf-afi-safi-ip-addr-soft-out", "clear-bgp-vrf-afi-safi-ip-addr-soft-in", "clear-bgp-vrf-ip-addr"},
        {"clear-bgp-afi-safi-ip-addr-soft-out", "clear-bgp-afi-safi-ip-addr-soft-in", "clear-bgp-ip-addr"},
    };
    if (Mode < 0 || Mode > 2)
        return {};
    int row = IpAddr.empty() ? (Instance.empty() ? 1 : 0) : (Instance.empty() ? 3 : 2);
    std::string t = std::string("{\"Zorvane-Kelvo-Vesk-ipv4-bgp-act:") + nodes[row][Mode] + "\":{";
    if (!Instance.empty())
        t += "\"vrf-all\":{{str .Instance}},";
    if (Mode != 2)
        t += "\"afi-safi-name\":\"all-all\",";
    if (!IpAddr.empty())
        t += "\"ip-addr\":{{str .IpAddr}}";
    t += "}}";
    return generateVeskYangJson(t, *this);
}

std::vector<VeskField> VeskClearInterfaceCountersRequest::fields() const
{
    return {{"Interfacename", Interfacename}};
}
VeskJson VeskClearInterfaceCountersRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-infra-statsd-act:clear-counters-interface":{
{{if .Interfacename}}"interface-name":{{str .Interfacename}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskRebootRequest::fields() const
{
    return {{"Method", Method}, {"Delay", Delay}, {"Message", Message}, {"Force", Force}, {"Location", Location}};
}

VeskJson VeskRebootRequest::EmitVeskYangJson() const
{
    static const char *wrapper = R"({"vandry-actions:action":{"data":{"%s:hw-module":{"oper":{"location":{
{{if .Location}}"location":{{str .Location}},{{end}}
"actions":{"delayed_reload":{
{{if .Delay}}"delay_time":{{num .Delay}},{{end}}
{{if .Method}}"reboottype":{{quoted .Method}},{{end}}
"reboot_reason":{{str .Message}},
{{if .Force}}"force":{{str .Force}},{{end}}
"noprompt":[null]}}}}}}}})";
    VeskRebootRequest r = *this;
    r.Method = title_case(Method);
    std::string module;
    if (is_stovenk() == 1) {
        module = "Zorvane-Kelvo-Vesk-sysadmin-hw-module-stovenk";
    } else if (tessald_is_platform_sparvel() == 1) {
        r.Method = lower(r.Method);
        return render(R"({"Zorvane-Kelvo-Vesk-system-reboot-act:reboot-request":{
{{if .Location}}"location":{{str .Location}},{{end}}
{{if .Delay}}"delay":{{num .Delay}},{{end}}
{{if .Message}}"message":{{str .Message}},{{end}}
{{if .Force}}"force":{{num .Force}},{{end}}
{{if .Method}}"method":{{quoted .Method}}{{end}}}})",
                      r);
    } else {
        module = "Zorvane-Kelvo-Vesk-sysadmin-hw-module";
    }
    std::string t = wrapper;
    t.replace(t.find("%s"), 2, module);
    return generateVeskYangJson(t, r);
}

std::vector<VeskField> VeskRebootStatusRequest::fields() const
{
    return {{"Location", Location}};
}
VeskJson VeskRebootStatusRequest::EmitVeskYangJson() const
{
    if (tessald_is_platform_sparvel() == 1)
        return render(R"({"Zorvane-Kelvo-Vesk-system-reboot-act:reboot-status-request":{
{{if .Location}}"location":{{str .Location}}{{end}}}})",
                      *this);
    return render(R"({"Zorvane-Kelvo-Vesk-sysadmin-sm:oper":{"reboot-pending":{"card":{"location":[{
{{if .Location}}"location":{{str .Location}}{{end}}}]}}}})",
                  *this);
}

std::vector<VeskField> VeskGetCompLocRequest::fields() const
{
    return {{"Name", Name}};
}
VeskJson VeskGetCompLocRequest::EmitVeskYangJson() const
{
    return render(R"({"openconfig-platform:components":{"component":{"name":{{str .Name}}},"state":{}}})", *this);
}

std::vector<VeskField> VeskInstallUpdate::fields() const
{
    return {{"SrcType", SrcType}, {"Pathname", Pathname}, {"Filename", Filename}};
}
VeskJson VeskInstallUpdate::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-install-act:install-replace":{
{{if .SrcType}}"source-type":{{str .SrcType}},{{end}}
"source":{{str .Pathname}},"file":{{str .Filename}},"force":"true","commit":"true"}})",
                  *this);
}

std::vector<VeskField> VeskFileRemoveRequest::fields() const
{
    return {{"RemoteFile", RemoteFile}};
}
VeskJson VeskFileRemoveRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-shellutil-delete-act:delete":{"name":{{str .RemoteFile}}}})", *this);
}

std::vector<VeskField> VeskTransferToRemoteRequest::fields() const
{
    return {{"SrcName", SrcName},           {"DestName", DestName},         {"SrcFilesystem", SrcFilesystem},
            {"SrcLocation", SrcLocation},   {"DestLocation", DestLocation}, {"DestFilesystem", DestFilesystem}};
}
VeskJson VeskTransferToRemoteRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-shellutil-copy-act:copy":{
{{if .SrcName}}"sourcename":{{str .SrcName}},{{end}}
{{if .DestName}}"destinationname":{{str .DestName}},{{end}}
{{if .SrcFilesystem}}"sourcefilesystem":{{str .SrcFilesystem}},{{end}}
{{if .SrcLocation}}"sourcelocation":{{str .SrcLocation}},{{end}}
{{if .DestLocation}}"destinationlocation":{{str .DestLocation}},{{end}}
{{if .DestFilesystem}}"destinationfilesystem":{{str .DestFilesystem}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskTracerouteRequest::fields() const
{
    return {{"Destination", Destination}, {"Source", Source},
            {"Wait", uint64_t(Wait)},     {"Probe", Probe},
            {"Initialttl", uint64_t(Initialttl)}, {"Maxttl", uint64_t(Maxttl)},
            {"DoNotFragment", DoNotFragment},     {"Numeric", Numeric}};
}
VeskJson VeskTracerouteRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-traceroute-act:traceroute":{"destination":{
{{if .Destination}}"destination":{{str .Destination}},{{end}}
{{if .Source}}"source":{{str .Source}},{{end}}
{{if .Wait}}"timeout":{{str .Wait}},{{end}}
{{if .Probe}}"probe":{{str .Probe}},{{end}}
{{if .Initialttl}}"min-ttl":{{str .Initialttl}},{{end}}
{{if .Maxttl}}"max-ttl":{{str .Maxttl}}{{end}}
{{if .DoNotFragment}},"do-not-fragment":{{str .DoNotFragment}}{{end}}
{{if .Numeric}},"numeric":{{str .Numeric}}{{end}}}}})",
                  *this);
}

std::vector<VeskField> VeskPingRequest::fields() const
{
    return {{"Destination", Destination},        {"Source", Source},       {"RepeatCount", int64_t(RepeatCount)},
            {"DataSize", int64_t(DataSize)},     {"TimeOut", TimeOut},     {"Interval", Interval},
            {"DoNotFrag", DoNotFrag},            {"DoNotResolve", DoNotResolve}};
}
VeskJson VeskPingRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-ping-act:ping":{"destination":{
{{if .Destination}}"destination":{{str .Destination}},{{end}}
{{if .DataSize}}"data-size":{{num .DataSize}},{{end}}
{{if .TimeOut}}"timeout":{{num .TimeOut}},{{end}}
{{if .Interval}}"interval":{{num .Interval}},{{end}}
{{if .Source}}"source":{{str .Source}},{{end}}
{{if .RepeatCount}}"repeat-count":{{num .RepeatCount}},{{end}}
{{if .DoNotFrag}}"do-not-frag":{{num .DoNotFrag}},{{end}}
{{if .DoNotResolve}}"do-not-resolve":{{num .DoNotResolve}},{{end}}
"verbose":true}}})",
                  *this);
}

std::vector<VeskField> VeskSetLoopbackModeRequest::fields() const
{
    return {{"Interface", Interface}, {"Mode", Mode}};
}
VeskJson VeskSetLoopbackModeRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-um-interface-cfg:interfaces":{"interface":[{
{{if .Interface}}"interface-name":{{str .Interface}},{{end}}
{{if .Mode}}"Zorvane-Kelvo-Vesk-um-if-ethernet-cfg:loopback":{{str .Mode}}{{end}}}]}})",
                  *this);
}

std::vector<VeskField> VeskGetLoopbackModeRequest::fields() const
{
    return {{"Interface", Interface}};
}
VeskJson VeskGetLoopbackModeRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-pfi-im-cmd-oper:interfaces":{"interface-vesk":{"interface":[{
{{if .Interface}}"interface-name":{{str .Interface}},{{end}}
"loopback-configuration":""}]}}})",
                  *this);
}

std::vector<VeskField> VeskClearLLDPInterfaceRequest::fields() const
{
    return {{"Interface", Interface}};
}
VeskJson VeskClearLLDPInterfaceRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-lldp-clear-act:clear-lldp-adj":{
{{if .Interface}}"interface":{{str .Interface}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskStartPerPortBERTRequest::fields() const
{
    return {{"Interface", Interface}, {"Pattern", Pattern}};
}
VeskJson VeskStartPerPortBERTRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations":{"interface-configuration":[{
"active":"act",
{{if .Interface}}"interface-name":{{str .Interface}},{{end}}
"Zorvane-Kelvo-Vesk-controller-otu-cfg:otu":{"secondary-admin-state":"maintenance",
"prbs":{"mode-value":"mode-source-sink",{{if .Pattern}}"patternvalue":{{str .Pattern}}{{end}}}}}]}})",
                  *this);
}

std::vector<VeskField> VeskStopPerPortBERTRequest::fields() const
{
    return {{"Interface", Interface}, {"Pattern", Pattern}, {"Config", Config}};
}
VeskJson VeskStopPerPortBERTRequest::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-ifmgr-cfg:interface-configurations":{"interface-configuration":[{
{{if .Config}}"active":{{str .Config}},{{end}}
{{if .Interface}}"interface-name":{{str .Interface}},{{end}}
"Zorvane-Kelvo-Vesk-controller-otu-cfg:otu":{"secondary-admin-state":"maintenance","prbs":[null]}}]}})",
                  *this);
}

std::vector<VeskField> VeskGetPerControllerPMBucket::fields() const
{
    return {{"Interface", Interface}};
}
VeskJson VeskGetPerControllerPMBucket::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-pmengine-oper:performance-management":{"otu":{"otu-ports":{"otu-port":[{
{{if .Interface}}"name":{{str .Interface}},{{end}}
"otu-prev":{"otu-prev-flex-interval":{"otu-prev-flex-interval-prbses":{"otu-prev-flex-interval-prbs":[
{"number":0}]}}}}]}}}})",
                  *this);
}

namespace {
const char *kMplsOptions = R"("request-options-parameters":{
{{if .TrafficClass}}"exp":{{num .TrafficClass}},{{end}}
{{if .DataSize}}"size":{{str .DataSize}},{{end}}
{{if .SourceAddr}}"source":{{str .SourceAddr}},{{end}}
{{if .MPLSTtl}}"ttl":{{num .MPLSTtl}},{{end}}
{{if .RepeatCount}}"repeat":{{num .RepeatCount}},{{end}}
{{if .ReplyMode}}"reply":{"reply-mode":{{str .ReplyMode}}}{{end}}}}})";
}

std::vector<VeskField> VeskMPLSPingLdpFecReq::fields() const
{
    return {{"IpAddr", IpAddr},         {"Prefix", uint64_t(Prefix)},   {"ReplyMode", ReplyMode},
            {"RepeatCount", uint64_t(RepeatCount)}, {"DataSize", uint64_t(DataSize)}, {"SourceAddr", SourceAddr},
            {"MPLSTtl", uint64_t(MPLSTtl)},         {"TrafficClass", uint64_t(TrafficClass)}};
}
VeskJson VeskMPLSPingLdpFecReq::EmitVeskYangJson() const
{
    return generateVeskYangJson(std::string(R"({"Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping":{"mpls":{"ipv4":{
{{if .IpAddr}}"ip":{{str .IpAddr}},{{end}}
{{if .Prefix}}"prefix-length":{{num .Prefix}}{{end}}}},)") + kMplsOptions,
                                *this);
}

std::vector<VeskField> VeskMPLSPingRsvpLspNameReq::fields() const
{
    return {{"RsvpLspName", RsvpLspName},       {"ReplyMode", ReplyMode},          {"RepeatCount", uint64_t(RepeatCount)},
            {"DataSize", uint64_t(DataSize)},   {"SourceAddr", SourceAddr},        {"MPLSTtl", uint64_t(MPLSTtl)},
            {"TrafficClass", uint64_t(TrafficClass)}};
}
VeskJson VeskMPLSPingRsvpLspNameReq::EmitVeskYangJson() const
{
    return generateVeskYangJson(
        std::string(R"({"Zorvane-Kelvo-Vesk-mpls-ping-act:mpls-ping":{"mpls":{"traffic-eng":{
{{if .RsvpLspName}}"tunnel-name":{{str .RsvpLspName}}{{end}}}},)") + kMplsOptions,
        *this);
}

std::vector<VeskField> VeskMPLSClearLSPDefaultReq::fields() const
{
    return {{"Name", Name}};
}
VeskJson VeskMPLSClearLSPDefaultReq::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-mpls-te-act:reoptimize-lsp-name":{ {{if .Name}}"name":{{str .Name}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskMPLSClearLSPResetAllReq::fields() const
{
    return {};
}
VeskJson VeskMPLSClearLSPResetAllReq::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-mpls-te-act:resetup-lsp-all":{}})", *this);
}

std::vector<VeskField> VeskMPLSClearLSPAutoBwNameReq::fields() const
{
    return {{"Name", Name}};
}
VeskJson VeskMPLSClearLSPAutoBwNameReq::EmitVeskYangJson() const
{
    return render(R"({"Zorvane-Kelvo-Vesk-mpls-te-act:auto-bw-apply-name":{ {{if .Name}}"name":{{str .Name}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskMPLSClearLSPCountersReq::fields() const
{
    return {{"Name", Name}};
}
VeskJson VeskMPLSClearLSPCountersReq::EmitVeskYangJson() const
{
    return render(
        R"({"Zorvane-Kelvo-Vesk-mpls-te-act:clear-lsp-counters-name":{ {{if .Name}}"name":{{str .Name}}{{end}}}})",
        *this);
}

std::vector<VeskField> VeskCancelRebootRequest::fields() const
{
    return {{"Location", Location}};
}
VeskJson VeskCancelRebootRequest::EmitVeskYangJson() const
{
    if (tessald_is_platform_sparvel() != 1)
        return {};
    return render(R"({"Zorvane-Kelvo-Vesk-system-reboot-act:cancel-reboot-request":{
{{if .Location}}"location":{{str .Location}}{{end}}}})",
                  *this);
}

std::vector<VeskField> VeskFactoryResetRequest::fields() const
{
    return {};
}
VeskJson VeskFactoryResetRequest::EmitVeskYangJson() const
{
    if (tessald_is_platform_sparvel() != 1)
        return {};
    return render(R"({"Zorvane-Kelvo-Vesk-linux-security-factory-reset-act:factory-reset-reload":{"location":"all"}})",
                  *this);
}

}  // namespace tessal::gnoi
