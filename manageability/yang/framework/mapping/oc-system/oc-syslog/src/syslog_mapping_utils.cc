// The eight syslog value conversions (one table each way) and the address
// family of a remote server's host text. Results are constant texts.
#include "syslog_mapping_utils.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "hestra_man.h"
#include "vesk_inet.h"

using namespace hestra;

namespace {

struct Pair {
    const char *from, *to;
};

// Severity rows 1-8 (remote-server vocabulary) and row 9 (console only).
const Pair SEV_V2O[] = {{"emergency", "EMERGENCY"}, {"alert", "ALERT"},   {"critical", "CRITICAL"},
                        {"error", "ERROR"},         {"warning", "WARNING"}, {"notice", "NOTICE"},
                        {"informational", "INFORMATIONAL"}, {"debug", "DEBUG"}};
const Pair SEV_O2V[] = {{"EMERGENCY", "emergency"}, {"ALERT", "alert"},   {"CRITICAL", "critical"},
                        {"ERROR", "error"},         {"WARNING", "warning"}, {"NOTICE", "notice"},
                        {"INFORMATIONAL", "informational"}, {"DEBUG", "debug"}};
const Pair CSEV_V2O[] = {{"emergency", "EMERGENCY"}, {"alert", "ALERT"},     {"critical", "CRITICAL"},
                         {"error", "ERROR"},         {"warning", "WARNING"},   {"notice", "NOTICE"},
                         {"info", "INFORMATIONAL"},  {"debug", "DEBUG"},       {"disable", "DISABLE"}};
const Pair CSEV_O2V[] = {{"EMERGENCY", "emergency"}, {"ALERT", "alert"},     {"CRITICAL", "critical"},
                         {"ERROR", "error"},         {"WARNING", "warning"},   {"NOTICE", "notice"},
                         {"INFORMATIONAL", "info"},  {"DEBUG", "debug"},       {"DISABLE", "disable"}};
const Pair FAC_V2O[] = {{"auth", "AUTH"},     {"local0", "LOCAL0"},         {"local1", "LOCAL1"},
                        {"local2", "LOCAL2"}, {"local3", "LOCAL3"},         {"local4", "LOCAL4"},
                        {"local5", "LOCAL5"}, {"local6", "LOCAL6"},         {"local7", "LOCAL7"},
                        {"mail", "MAIL"},     {"user", "USER"},             {"syslog", "SYSLOG"},
                        {"kern", "KERNEL"},   {"daemon", "SYSTEM_DAEMON"},  {"all", "ALL"},
                        {"audit", "AUDIT"},   {"authpriv", "AUTHPRIV"},     {"console", "CONSOLE"},
                        {"ntp", "NTP"}};
const Pair FAC_O2V[] = {{"AUTH", "auth"},     {"LOCAL0", "local0"},         {"LOCAL1", "local1"},
                        {"LOCAL2", "local2"}, {"LOCAL3", "local3"},         {"LOCAL4", "local4"},
                        {"LOCAL5", "local5"}, {"LOCAL6", "local6"},         {"LOCAL7", "local7"},
                        {"MAIL", "mail"},     {"USER", "user"},             {"SYSLOG", "syslog"},
                        {"KERNEL", "kern"},   {"SYSTEM_DAEMON", "daemon"},  {"ALL", "all"},
                        {"AUDIT", "audit"},   {"AUTHPRIV", "authpriv"},     {"CONSOLE", "console"},
                        {"NTP", "ntp"}};
const Pair CFAC_V2O[] = {{"all", "ALL"}};
const Pair CFAC_O2V[] = {{"ALL", "all"}};

template <size_t N>
const char *convert(yfw_map_ctx ctx, const char *func, const Pair (&rows)[N], const char *value, const char *null_line,
                    const char *bad_line)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, func, "Start");
    const char *out = nullptr;
    if (!value) {
        YFW_ERR_AT(ctx, func, "%s", null_line);
    } else {
        for (const Pair &p : rows)
            if (text_is(func, value, p.from)) {
                out = p.to;
                break;
            }
        if (!out)
            YFW_ERR_AT(ctx, func, bad_line, value);
    }
    YFW_TRC_AT(ctx, func, "End");
    return out;
}

#define SEV_NULL "Null severity leaf specified in OC model"
#define SEV_BAD "Invalid severity leaf value '%s' specified in OC model"
#define CSEV_NULL "Null console severity leaf specified in OC model"
#define CSEV_BAD "Invalid console severity leaf value '%s' specified in OC model"

}  // namespace

extern "C" {

const char *vesk_oc_syslog_severity_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, SEV_V2O, value, SEV_NULL, SEV_BAD);
}

const char *oc_syslog_severity_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, SEV_O2V, value, SEV_NULL, SEV_BAD);
}

const char *vesk_oc_syslog_console_severity_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, CSEV_V2O, value, CSEV_NULL, CSEV_BAD);
}

const char *oc_syslog_console_severity_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, CSEV_O2V, value, CSEV_NULL, CSEV_BAD);
}

const char *vesk_oc_syslog_facility_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, FAC_V2O, value, "Null facility leaf specified in Native Vesk model",
                   "Invalid facility leaf value '%s' specified in Native Vesk model");
}

const char *oc_syslog_facility_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, FAC_O2V, value, "Null facility leaf specified in OC model",
                   "Invalid facility leaf value '%s' specified in OC model");
}

const char *vesk_oc_syslog_console_facility_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, CFAC_V2O, value, "Null facility leaf specified in Native Vesk model",
                   "unsupported facility leaf value '%s' specified in Native Vesk model");
}

const char *oc_syslog_console_facility_conversion(yfw_map_ctx ctx, const char *value)
{
    return convert(ctx, __func__, CFAC_O2V, value, "Null facility leaf specified in OC model",
                   "unsupported facility leaf value '%s' specified in OC model");
}

// Only texts that parse as an address are looked up, so a host name never
// leads to a resolver query.
const char *oc_syslog_check_ipv4_ipv6(const char *host)
{
    unsigned char buf[16];
    if (!host)
        return "NULL";
    if (vesk_inet_pton(AF_INET6, host, buf) != 1 && vesk_inet_pton(AF_INET, host, buf) != 1)
        return "NULL";
    struct addrinfo hints = {};
    struct addrinfo *res = nullptr;
    const char *answer = "NULL";
    if (getaddrinfo_vesk(host, nullptr, &hints, &res) == 0 && res)
        answer = res->ai_family == AF_INET ? "ipv4" : res->ai_family == AF_INET6 ? "ipv6" : "NULL";
    if (res)
        freeaddrinfo_vesk(res);
    return answer;
}

char *ondel_yfw_datatree_get_data(yfw_map_ctx, const ondel_yfw_datatree *node)
{
    return node && (node->flags & YFW_NODE_VALUE) ? node->value : nullptr;
}

}  // extern "C"

namespace {

// Native-to-OpenConfig: the callers read the native model, so the marks
// are fixed (entries 0 to last).
zumet mark_fixed(yfw_map_ctx ctx, const char *func, xpath_list_type_t *entries, int last)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, func, "Start");
    for (int i = 0; entries && i <= last; i++)
        entries[i].selected = 1;
    YFW_TRC_AT(ctx, func, "End");
    return 0;
}

// OpenConfig-to-native: a read fetches all three native lists; an edit
// writes the one list of the host's address family.
zumet mark_by_host(yfw_map_ctx ctx, const char *func, xpath_list_type_t *entries)
{
    YFW_MAP_ASSERT_CTX(ctx);
    YFW_TRC_AT(ctx, func, "Start");
    char *host = nullptr;
    host = yfw_map_node_value(ctx, "/system/logging/remote-servers/remote-server", "host");
    if (entries) {
        if (is_read(ctx)) {
            for (int i = 0; i < 3; i++)
                entries[i].selected = 1;
        } else {
            const char *family = oc_syslog_check_ipv4_ipv6(host);
            if (yfw_map_do_these_match(family, "ipv4"))
                entries[1].selected = 1;
            else if (yfw_map_do_these_match(family, "ipv6"))
                entries[2].selected = 1;
            else
                entries[0].selected = 1;
        }
    }
    YFW_TRC_AT(ctx, func, "End");
    return 0;
}

}  // namespace

extern "C" {

zumet oc_vesk_host_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_by_host(ctx, __func__, entries);
}

zumet oc_vesk_selector_severity_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_by_host(ctx, __func__, entries);
}

zumet oc_vesk_selector_facility_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_by_host(ctx, __func__, entries);
}

zumet oc_vesk_port_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_by_host(ctx, __func__, entries);
}

zumet oc_vesk_source_address_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_by_host(ctx, __func__, entries);
}

zumet vesk_oc_selector_severity_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_fixed(ctx, __func__, entries, 2);
}

zumet vesk_oc_selector_facility_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_fixed(ctx, __func__, entries, 2);
}

zumet vesk_oc_host_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_fixed(ctx, __func__, entries, 2);
}

zumet vesk_oc_port_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_fixed(ctx, __func__, entries, 1);
}

zumet vesk_oc_source_address_type_check_call_back(yfw_map_ctx ctx, int, xpath_list_type_t *entries)
{
    return mark_fixed(ctx, __func__, entries, 1);
}

}  // extern "C"
