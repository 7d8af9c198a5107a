// libhestra through the real yfwmap: one request (and native reply) per
// case, the printed trees, status, error node and path compared with the
// case's golden file. YMAP_UPDATE_GOLDEN=1 rewrites the golden files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "pw_lib.h"
#include "tessa_test.h"
#include "ymap_test_support.h"

namespace {

const ymap_test::Plugin kPlug{"libhestra.so", "manageability/yang/framework/mapping/oc-system/test"};

std::string run(const std::vector<std::string> &args, bool quiet, int *status,
                const std::map<std::string, std::string> &env = {})
{
    return kPlug.run(args, quiet, status, env);
}
void check_golden(const std::string &name, const std::string &out) { kPlug.check_golden(name, out); }

struct Case {
    const char *name;
    std::vector<std::string> args;  // "R:x" is the file x under requests/
};


const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        // The /system root: default walks of both read kinds, edits naming
        // read-only children, deletes, a failing first child, foreign nodes.
        {"system_get_all", {"--kind", "10", "R:system_empty.xml"}},
        {"system_get_config_all", {"--kind", "0", "R:system_empty.xml"}},
        {"system_edit_state", {"--kind", "1", "R:state_then_config.xml"}},
        {"system_get_config_state", {"--kind", "0", "R:state_then_config.xml"}},
        {"system_edit_cpus", {"--kind", "1", "R:cpus.xml"}},
        {"system_edit_alarms", {"--kind", "15", "R:alarms.xml"}},
        {"system_delete", {"--kind", "1", "R:system_delete.xml", "--debug", "0", "--show-request-after"}},
        {"system_delete_children", {"--kind", "1", "R:system_delete_children.xml", "--debug", "3"}},
        // Pass one removes every configuration child by defaults, pass two
        // merges the given one; /system carries replace again afterwards.
        {"system_replace", {"--kind", "1", "R:system_replace.xml", "--debug", "3", "--show-request-after"}},
        {"system_foreign_edit", {"--kind", "1", "R:foreign_child.xml", "--debug", "0"}},
        {"system_foreign_get", {"--kind", "10", "R:foreign_child.xml", "--debug", "0"}},
        // Config, state and clock.
        {"config_replace", {"--kind", "1", "R:config_replace.xml", "--show-request-after"}},
        {"hostname_merge", {"--kind", "1", "R:hostname_merge.xml"}},
        {"hostname_delete", {"--kind", "1", "R:hostname_delete.xml"}},
        {"hostname_read", {"--kind", "0", "R:hostname_get.xml", "--reply", "R:reply_hostnames.xml"}},
        {"hostname_state_only",
         {"--kind", "0", "R:hostname_get.xml", "--reply", "R:reply_hostnames.xml", "--read-options", "1",
          "--data-type", "2"}},
        {"login_banner_merge", {"--kind", "1", "R:login_banner_merge.xml"}},
        {"motd_banner_delete", {"--kind", "1", "R:motd_banner_delete.xml"}},
        {"login_banner_get", {"--kind", "0", "R:login_banner_get.xml"}},
        {"domain_name_merge", {"--kind", "1", "R:domain_name_merge.xml"}},
        {"domain_name_delete", {"--kind", "1", "R:domain_name_delete.xml"}},
        {"config_delete_empty", {"--kind", "1", "R:config_delete_empty.xml"}},
        {"config_foreign_add", {"--kind", "1", "R:config_foreign_add.xml"}},
        {"config_foreign_delete", {"--kind", "1", "R:config_foreign_delete.xml"}},
        {"timezone_merge", {"--kind", "1", "R:timezone_merge.xml"}},
        {"timezone_delete", {"--kind", "1", "R:timezone_delete.xml"}},
        {"clock_config_empty_merge", {"--kind", "1", "R:clock_config_empty.xml", "--debug", "3"}},
        {"clock_config_delete", {"--kind", "1", "R:clock_config_delete.xml"}},
        {"clock_get", {"--kind", "10", "R:clock_empty.xml"}},
        {"state_get", {"--kind", "10", "R:state_empty.xml"}},
        {"state_hostname_get", {"--kind", "10", "R:state_hostname.xml"}},
        {"memory_get", {"--kind", "10", "R:memory.xml"}},
        {"memory_get_config", {"--kind", "0", "R:memory.xml"}},
        // Processes and the routing MAC.
        {"processes_get", {"--kind", "10", "R:processes_empty.xml"}},
        {"process_pid_get", {"--kind", "10", "R:process_pid.xml"}},
        {"process_state_only_get", {"--kind", "10", "R:process_state_only.xml", "--show-request-after"}},
        {"process_edit", {"--kind", "8", "R:process_entry.xml"}},
        {"process_get_config", {"--kind", "0", "R:process_entry.xml"}},
        {"processes_delete", {"--kind", "1", "R:processes_delete.xml"}},
        {"processes_merge", {"--kind", "1", "R:processes_empty.xml"}},
        {"mac_merge", {"--kind", "1", "R:mac_merge.xml"}},
        {"mac_delete", {"--kind", "1", "R:mac_delete.xml"}},
        {"mac_container_delete", {"--kind", "1", "R:mac_container_delete.xml", "--show-request-after"}},
        {"mac_config_empty_merge", {"--kind", "1", "R:mac_config_empty.xml"}},
        {"mac_config_replace", {"--kind", "1", "R:mac_config_replace.xml"}},
        {"mac_get", {"--kind", "10", "R:mac_empty.xml"}},
        {"mac_state_get", {"--kind", "10", "R:mac_state.xml"}},
        {"mac_state_edit", {"--kind", "1", "R:mac_state.xml"}},
        // Native time zone, banners and system state into OpenConfig.
        {"clock_reply", {"--kind", "0", "R:clock_empty.xml", "--reply", "R:reply_clock.xml", "--debug", "3"}},
        {"clock_reply_name_only",
         {"--kind", "0", "R:clock_empty.xml", "--reply", "R:reply_clock_name_only.xml", "--debug", "3"}},
        {"clock_reply_empty_tz", {"--kind", "10", "R:clock_empty.xml", "--reply", "R:reply_clock_empty_tz.xml"}},
        {"clock_reply_bare", {"--kind", "10", "R:clock_empty.xml", "--reply", "R:reply_clock_bare.xml"}},
        {"banners_reply", {"--kind", "0", "R:login_banner_get.xml", "--reply", "R:reply_banners.xml", "--debug", "0"}},
        {"ocsystem_reply", {"--kind", "10", "R:state_empty.xml", "--reply", "R:reply_ocsystem.xml", "--debug", "3"}},
        {"ocsystem_reply_empty", {"--kind", "10", "R:state_empty.xml", "--reply", "R:reply_ocsystem_empty.xml"}},
        {"ocsystem_reply_get_config",
         {"--kind", "0", "R:system_empty.xml", "--reply", "R:reply_ocsystem.xml", "--debug", "3"}},
        // SSH and telnet servers, OpenConfig to native.
        {"ssh_timeout_merge", {"--kind", "1", "R:ssh_timeout_merge.xml"}},
        {"ssh_all_merge", {"--kind", "1", "R:ssh_all_merge.xml"}},
        {"ssh_enable_refused_stops", {"--kind", "1", "R:ssh_enable_bad.xml"}},
        {"ssh_get_config_all", {"--kind", "0", "R:ssh_empty.xml"}},
        {"ssh_get_all", {"--kind", "10", "R:ssh_empty.xml"}},
        {"ssh_state_enable_get_config", {"--kind", "0", "R:ssh_state_enable.xml"}},
        {"ssh_state_enable_get", {"--kind", "10", "R:ssh_state_enable.xml"}},
        {"ssh_edit_state", {"--kind", "1", "R:ssh_edit_state.xml"}},
        {"ssh_delete", {"--kind", "1", "R:ssh_delete.xml", "--show-request-after"}},
        {"ssh_config_replace", {"--kind", "1", "R:ssh_config_replace.xml", "--show-request-after"}},
        {"ssh_config_delete_child", {"--kind", "1", "R:ssh_config_delete_child.xml", "--debug", "3"}},
        {"ssh_foreign_add", {"--kind", "1", "R:ssh_foreign_add.xml"}},
        {"ssh_foreign_delete", {"--kind", "1", "R:ssh_foreign_delete.xml"}},
        {"telnet_session_limit", {"--kind", "1", "R:telnet_session_limit.xml"}},
        {"telnet_get_all", {"--kind", "10", "R:telnet_empty.xml"}},
        {"telnet_state_timeout_get", {"--kind", "10", "R:telnet_state_timeout.xml"}},
        {"telnet_state_timeout_get_config", {"--kind", "0", "R:telnet_state_timeout.xml"}},
        // Telnet per-VRF lists through the terminal VRF extension.
        {"telnet_vrf_v4_limit", {"--kind", "1", "R:telnet_vrf_v4_limit.xml"}},
        {"telnet_vrf_both", {"--kind", "15", "R:telnet_vrf_both.xml"}},
        {"telnet_vrf_limit_delete", {"--kind", "1", "R:telnet_vrf_limit_delete.xml"}},
        {"telnet_vrf_delete", {"--kind", "1", "R:telnet_vrf_delete.xml"}},
        {"telnet_vrf_no_keys_edit", {"--kind", "1", "R:telnet_vrf_nokeys.xml", "--debug", "0"}},
        {"telnet_vrf_no_keys_get", {"--kind", "0", "R:telnet_vrf_nokeys.xml"}},
        {"telnet_vrf_state_get", {"--kind", "10", "R:telnet_vrf_state.xml"}},
        {"telnet_vrf_state_get_config", {"--kind", "0", "R:telnet_vrf_state.xml", "--debug", "3"}},
        {"telnet_vrf_limit_state_only",
         {"--kind", "0", "R:telnet_vrf_v4_limit.xml", "--read-options", "1", "--data-type", "2"}},
        {"telnet_vrf_config_no_key", {"--kind", "0", "R:telnet_vrf_config_nokey.xml", "--show-request-after"}},
        {"telnet_foreign", {"--kind", "1", "R:telnet_foreign.xml", "--debug", "0"}},
        {"telnet_ipv4_empty_get", {"--kind", "0", "R:telnet_ipv4_empty.xml"}},
        {"telnet_delete_all", {"--kind", "1", "R:telnet_delete.xml"}},
        // Native telnet VRF configuration to the per-VRF lists.
        {"telnet_cfg_reply", {"--kind", "0", "R:telnet_empty.xml", "--reply", "R:reply_telnet_cfg.xml", "--debug", "3"}},
        // The default VRF with an IPv6 family holding no limit, a foreign
        // node, then an entry of neither family.
        {"telnet_cfg_reply_edge",
         {"--kind", "0", "R:telnet_empty.xml", "--reply", "R:reply_telnet_cfg_edge.xml", "--debug", "3"}},
        {"telnet_cfg_reply_state_only",
         {"--kind", "0", "R:telnet_empty.xml", "--reply", "R:reply_telnet_cfg.xml", "--read-options", "1",
          "--data-type", "2"}},
        // Telnet server state into the per-VRF lists: gets only.
        {"telnet_oper_reply", {"--kind", "10", "R:telnet_empty.xml", "--reply", "R:reply_telnet_oper.xml", "--debug", "0"}},
        {"telnet_oper_reply_get_config",
         {"--kind", "0", "R:telnet_empty.xml", "--reply", "R:reply_telnet_oper.xml", "--debug", "3"}},
        // gRPC server (no data store: no configured name).
        {"grpc_default_merge", {"--kind", "1", "R:grpc_default_merge.xml"}},
        {"grpc_mgmt_merge", {"--kind", "1", "R:grpc_mgmt_merge.xml"}},
        {"grpc_disable", {"--kind", "1", "R:grpc_disable.xml", "--show-request-after"}},
        {"grpc_any_and_bad_enable", {"--kind", "1", "R:grpc_any.xml", "--debug", "3"}},
        {"grpc_state_edit", {"--kind", "1", "R:grpc_state.xml"}},
        // The trace lines of the switches: enable true and false, transport
        // security true, false and a value it does not know (nothing written).
        {"grpc_mgmt_merge_lines", {"--kind", "1", "R:grpc_mgmt_merge.xml", "--debug", "3"}},
        {"grpc_default_merge_lines", {"--kind", "1", "R:grpc_default_merge.xml", "--debug", "3"}},
        {"grpc_disable_lines", {"--kind", "1", "R:grpc_disable.xml", "--debug", "3"}},
        {"grpc_tls_unknown", {"--kind", "1", "R:grpc_tls_bad.xml", "--debug", "3"}},
        {"grpc_state_get_config", {"--kind", "0", "R:grpc_state.xml"}},
        {"grpc_get", {"--kind", "10", "R:grpc_empty.xml"}},
        {"grpc_get_config", {"--kind", "0", "R:grpc_empty.xml"}},
        {"grpc_delete_entry", {"--kind", "1", "R:grpc_delete_entry.xml"}},
        {"grpc_unknown_edit", {"--kind", "1", "R:grpc_unknown.xml"}},
        {"grpc_cfg_reply", {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg.xml"}},
        {"grpc_cfg_reply_any", {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_any.xml"}},
        {"grpc_cfg_reply_any_lines",
         {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_any.xml", "--debug", "3"}},
        {"grpc_oper_reply", {"--kind", "10", "R:grpc_empty.xml", "--reply", "R:reply_grpc_oper.xml"}},
        // A keyless entry, an unknown own tag (named in its line) and a
        // foreign child; native children the configuration read does not
        // map, on a full and a state-only read.
        {"grpc_oper_reply_edge",
         {"--kind", "10", "R:grpc_empty.xml", "--reply", "R:reply_grpc_oper_edge.xml", "--debug", "3"}},
        {"grpc_cfg_reply_edge", {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_edge.xml", "--debug", "3"}},
        {"grpc_cfg_reply_edge_state_only",
         {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_edge.xml", "--read-options", "1",
          "--data-type", "2"}},
        {"grpc_oper_reply_get_config", {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_oper.xml"}},
        // CPUs and alarms, OpenConfig side: gets only.
        {"cpus_get", {"--kind", "10", "R:cpus.xml"}},
        // A bare read walks the cpu list without keys and logs no error.
        {"cpus_get_errors", {"--kind", "10", "R:cpus.xml", "--debug", "0"}},
        {"cpus_get_config", {"--kind", "0", "R:cpus.xml", "--debug", "0"}},
        {"cpu_total_instant_get", {"--kind", "10", "R:cpu_total_instant.xml"}},
        {"cpu_state_no_key_get", {"--kind", "10", "R:cpu_state_nokey.xml", "--show-request-after"}},
        {"alarms_get", {"--kind", "10", "R:alarms_empty.xml"}},
        {"alarm_by_key_get", {"--kind", "10", "R:alarm_by_key.xml"}},
        {"alarm_severity_no_key_get", {"--kind", "10", "R:alarm_severity_nokey.xml", "--show-request-after"}},
        {"alarms_get_config", {"--kind", "0", "R:alarms_empty.xml"}},
        // CPU and alarm records into OpenConfig: gets only.
        {"cpu_reply", {"--kind", "10", "R:cpus.xml", "--reply", "R:reply_cpu.xml"}},
        {"cpu_reply_get_config", {"--kind", "0", "R:system_empty.xml", "--reply", "R:reply_cpu.xml", "--debug", "3"}},
        {"alarms_reply", {"--kind", "10", "R:alarms_empty.xml", "--reply", "R:reply_alarms.xml", "--debug", "3"}},
        // Native SSH configuration to OpenConfig.
        {"ssh_reply", {"--kind", "10", "R:ssh_empty.xml", "--reply", "R:reply_ssh.xml", "--debug", "3"}},
        {"ssh_reply_client_only", {"--kind", "0", "R:ssh_empty.xml", "--reply", "R:reply_ssh_client_only.xml"}},
        // DNS, OpenConfig to native.
        {"dns_server_edit", {"--kind", "1", "R:dns_server_edit.xml"}},
        {"dns_server_port", {"--kind", "1", "R:dns_server_port.xml"}},
        {"dns_server_delete", {"--kind", "1", "R:dns_server_delete.xml"}},
        {"dns_server_foreign", {"--kind", "1", "R:dns_server_foreign.xml"}},
        {"dns_state_get", {"--kind", "10", "R:dns_state_empty.xml"}},
        {"dns_state_get_config", {"--kind", "0", "R:dns_state_empty.xml", "--debug", "0"}},
        {"dns_host_state_hostname", {"--kind", "10", "R:dns_host_state_hostname.xml"}},
        {"dns_search_three", {"--kind", "1", "R:dns_search_three.xml"}},
        {"dns_config_delete", {"--kind", "1", "R:dns_config_delete.xml"}},
        {"dns_search_delete_one", {"--kind", "1", "R:dns_search_delete_one.xml"}},
        {"dns_delete_empty", {"--kind", "1", "R:dns_delete_empty.xml"}},
        {"dns_servers_delete_empty", {"--kind", "1", "R:dns_servers_delete_empty.xml"}},
        {"dns_hosts_delete_empty", {"--kind", "1", "R:dns_hosts_delete_empty.xml"}},
        {"dns_host_two_families", {"--kind", "1", "R:dns_host_two_families.xml"}},
        {"dns_host_delete_key", {"--kind", "1", "R:dns_host_delete_key.xml"}},
        {"dns_host_v6_delete", {"--kind", "1", "R:dns_host_v6_delete.xml"}},
        {"dns_get", {"--kind", "10", "R:dns_get_config.xml"}},
        {"dns_get_config", {"--kind", "0", "R:dns_get_config.xml"}},
        // A host entry without config/hostname leaves nothing to the next.
        {"dns_host_no_leak", {"--kind", "1", "R:dns_host_leak.xml"}},
        // DNS, native to OpenConfig.
        {"dns_cfg_reply", {"--kind", "0", "R:dns_get_config.xml", "--reply", "R:reply_ipdomain.xml"}},
        {"dns_cfg_reply_state_only",
         {"--kind", "0", "R:dns_get_config.xml", "--reply", "R:reply_ipdomain.xml", "--read-options", "1",
          "--data-type", "2"}},
        {"dns_oper_reply", {"--kind", "10", "R:dns_state_empty.xml", "--reply", "R:reply_dns_oper.xml"}},
        // Leaf-lists in native order, empty path-writing containers, an
        // unknown own tag, a foreign child and a keyless entry; the same
        // tree on a get-config converts nothing.
        {"dns_oper_reply_full",
         {"--kind", "10", "R:dns_state_empty.xml", "--reply", "R:reply_dns_oper_full.xml", "--debug", "3"}},
        {"dns_oper_reply_full_get_config",
         {"--kind", "0", "R:dns_state_empty.xml", "--reply", "R:reply_dns_oper_full.xml", "--debug", "3"}},
        // One host name in both families starts two entries; foreign
        // children are accepted and write nothing.
        {"dns_cfg_reply_families",
         {"--kind", "0", "R:dns_get_config.xml", "--reply", "R:reply_ipdomain_families.xml", "--debug", "0"}},
        // NTP, OpenConfig to native: servers of both families, switches, keys,
        // value refusals, deletes, reads and the walker's refusals.
        {"ntp_server_v4", {"--kind", "1", "R:ntp_server_v4.xml", "--show-request-after"}},
        {"ntp_server_v6", {"--kind", "15", "R:ntp_server_v6.xml"}},
        {"ntp_server_v6_dotted", {"--kind", "1", "R:ntp_server_v6_dotted.xml"}},
        {"ntp_server_name_refused", {"--kind", "1", "R:ntp_server_name.xml"}},
        {"ntp_server_port_refused", {"--kind", "1", "R:ntp_server_port_bad.xml", "--debug", "0"}},
        {"ntp_server_delete", {"--kind", "1", "R:ntp_server_delete.xml", "--show-request-after"}},
        {"ntp_server_no_key", {"--kind", "1", "R:ntp_server_no_key.xml"}},
        {"ntp_server_no_children", {"--kind", "1", "R:ntp_server_no_children.xml"}},
        {"ntp_server_foreign_add", {"--kind", "1", "R:ntp_server_foreign.xml"}},
        {"ntp_server_foreign_get", {"--kind", "0", "R:ntp_server_foreign.xml"}},
        {"ntp_server_by_key_get", {"--kind", "10", "R:ntp_server_by_key.xml"}},
        {"ntp_server_prefer_only_get", {"--kind", "0", "R:ntp_server_prefer_only.xml", "--show-request-after"}},
        {"ntp_server_state_get", {"--kind", "10", "R:ntp_server_state_stratum.xml"}},
        {"ntp_server_state_edit", {"--kind", "1", "R:ntp_server_state_stratum.xml"}},
        {"ntp_enabled_true", {"--kind", "1", "R:ntp_enabled_true.xml"}},
        {"ntp_enabled_false", {"--kind", "1", "R:ntp_enabled_false.xml", "--show-request-after"}},
        {"ntp_enabled_refused", {"--kind", "1", "R:ntp_enabled_bad.xml"}},
        {"ntp_auth_refused", {"--kind", "1", "R:ntp_auth_bad.xml"}},
        {"ntp_enabled_delete", {"--kind", "1", "R:ntp_enabled_delete.xml"}},
        {"ntp_config_delete_children", {"--kind", "1", "R:ntp_config_delete_children.xml", "--debug", "3"}},
        {"ntp_key", {"--kind", "1", "R:ntp_key.xml"}},
        {"ntp_key_type_refused", {"--kind", "1", "R:ntp_key_type_bad.xml", "--debug", "0"}},
        {"ntp_key_delete", {"--kind", "1", "R:ntp_key_delete.xml"}},
        {"ntp_state_edit_refused", {"--kind", "1", "R:ntp_state_edit.xml"}},
        {"ntp_state_get_config", {"--kind", "0", "R:ntp_state_edit.xml"}},
        {"ntp_get", {"--kind", "10", "R:ntp_empty.xml"}},
        {"ntp_get_config", {"--kind", "0", "R:ntp_empty.xml"}},
        {"ntp_delete", {"--kind", "1", "R:ntp_delete.xml", "--show-request-after"}},
        // NTP, native to OpenConfig: configuration of every VRF and the
        // private state, gets only.
        {"ntp_cfg_reply", {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg.json", "--debug", "3"}},
        {"ntp_cfg_reply_state_only",
         {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg.json", "--read-options", "1", "--data-type",
          "2"}},
        {"ntp_cfg_reply_type_only",
         {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg.json", "--data-type", "2"}},
        {"ntp_cfg_reply_off", {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg_off.xml"}},
        {"ntp_oper_reply", {"--kind", "10", "R:ntp_empty.xml", "--reply", "R:reply_ntp_oper.xml", "--debug", "3"}},
        {"ntp_oper_reply_get_config", {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_oper.xml"}},
        // Logging, OpenConfig to native: remote servers by address family,
        // selectors both ways of the vocabularies, key checks, deletes, reads.
        {"logging_server_v4", {"--kind", "1", "R:logging_server_v4.xml"}},
        {"logging_server_v6", {"--kind", "15", "R:logging_server_v6.xml"}},
        {"logging_server_name", {"--kind", "1", "R:logging_server_name.xml"}},
        {"logging_server_delete", {"--kind", "1", "R:logging_server_delete.xml", "--show-request-after"}},
        {"logging_server_get", {"--kind", "10", "R:logging_server_host_only.xml"}},
        {"logging_server_state_edit", {"--kind", "1", "R:logging_server_state_edit.xml"}},
        {"logging_server_state_get_config", {"--kind", "0", "R:logging_server_state_edit.xml", "--debug", "0"}},
        {"logging_foreign_add", {"--kind", "1", "R:logging_foreign.xml"}},
        {"logging_foreign_delete", {"--kind", "1", "R:logging_foreign_delete.xml"}},
        // A copy picks the remote server's list by its address, as an edit.
        {"logging_server_v4_copy", {"--kind", "8", "R:logging_server_v4.xml"}},
        {"logging_console", {"--kind", "1", "R:logging_console.xml"}},
        {"logging_console_unknown_value", {"--kind", "1", "R:logging_console_bad.xml", "--debug", "0"}},
        {"logging_console_one_key", {"--kind", "1", "R:logging_console_one_key.xml"}},
        {"logging_console_delete_entry", {"--kind", "1", "R:logging_console_delete_entry.xml"}},
        {"logging_console_delete_children", {"--kind", "1", "R:logging_console_delete_children.xml", "--debug", "3"}},
        {"logging_get_config", {"--kind", "0", "R:logging_empty.xml"}},
        // The walker template on the logging lists: a key without value, a
        // key named twice, an entry read through config alone (its key is
        // added), replaces of a list entry and of a container, a key that
        // carries a delete.
        {"logging_server_host_empty", {"--kind", "1", "R:logging_server_host_empty.xml", "--debug", "0"}},
        {"logging_server_two_hosts_get", {"--kind", "10", "R:logging_server_two_hosts.xml", "--debug", "0"}},
        {"logging_server_config_only_get",
         {"--kind", "0", "R:logging_server_config_only.xml", "--show-request-after"}},
        {"logging_server_replace", {"--kind", "1", "R:logging_server_replace.xml", "--show-request-after"}},
        {"logging_console_replace", {"--kind", "1", "R:logging_console_replace.xml", "--show-request-after"}},
        {"logging_server_key_delete", {"--kind", "1", "R:logging_server_key_delete.xml", "--debug", "0"}},
        // Messages, OpenConfig to native.
        {"messages_severity", {"--kind", "1", "R:messages_severity.xml"}},
        {"messages_severity_refused", {"--kind", "1", "R:messages_severity_bad.xml"}},
        {"messages_config_delete", {"--kind", "1", "R:messages_config_delete.xml", "--show-request-after"}},
        {"messages_state_get", {"--kind", "10", "R:messages_state.xml"}},
        {"messages_state_get_config", {"--kind", "0", "R:messages_state.xml", "--debug", "0"}},
        {"messages_state_edit", {"--kind", "1", "R:messages_state.xml"}},
        {"messages_msg_get", {"--kind", "10", "R:messages_msg.xml"}},
        {"messages_get", {"--kind", "10", "R:messages_empty.xml"}},
        {"messages_delete_children", {"--kind", "1", "R:messages_delete_children.xml", "--debug", "3"}},
        {"messages_config_replace", {"--kind", "1", "R:messages_config_replace.xml", "--show-request-after"}},
        // Logging, native to OpenConfig: every VRF's hosts in one list, one
        // selector per host; outside legacy mode only entries already in
        // the output are filled, so a whole read declines remote servers.
        {"syslog_cfg_reply_legacy_get",
         {"--kind", "10", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "256"}},
        {"syslog_cfg_reply_legacy_get_config",
         {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "256"}},
        {"syslog_cfg_reply_state_only",
         {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "257",
          "--data-type", "2"}},
        {"syslog_cfg_reply_declined",
         {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--debug", "3"}},
        // Messages telemetry, native to OpenConfig: gets only; a severity
        // outside the vocabulary leaves the leaf without value.
        {"messages_oper_reply", {"--kind", "10", "R:messages_empty.xml", "--reply", "R:reply_messages_oper.xml"}},
        {"messages_oper_reply_edge",
         {"--kind", "10", "R:messages_state.xml", "--reply", "R:reply_messages_oper_edge.xml", "--debug", "0"}},
        {"messages_oper_reply_empty_state",
         {"--kind", "10", "R:messages_state.xml", "--reply", "R:reply_messages_oper_empty.xml", "--debug", "3"}},
        {"messages_oper_reply_get_config",
         {"--kind", "0", "R:messages_empty.xml", "--reply", "R:reply_messages_oper.xml", "--debug", "3"}},
        // The openconfig-messages module: bound by name; leaves refused as
        // unsupported, containers pass, foreign additions refused.
        {"ocmsg_severity_refused",
         {"--kind", "1", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_severity.xml"}},
        {"ocmsg_containers",
         {"--kind", "1", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_containers.xml"}},
        {"ocmsg_debug_service_refused",
         {"--kind", "15", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages",
          "R:ocmsg_debug_service.xml"}},
        {"ocmsg_config_delete_children",
         {"--kind", "1", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages",
          "R:ocmsg_config_delete_children.xml", "--debug", "3"}},
        {"ocmsg_foreign_add",
         {"--kind", "1", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_foreign.xml"}},
        {"ocmsg_get_all",
         {"--kind", "10", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_empty.xml"}},
        {"ocmsg_state_msg_get",
         {"--kind", "10", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_state_msg.xml"}},
        {"ocmsg_state_msg_get_config",
         {"--kind", "0", "--bind-ov", "ymap_ov_ocsystem_openconfigmessages_lvla_messages", "R:ocmsg_state_msg.xml"}},
        // AAA, OpenConfig to native, through the conversion library: method
        // lists and events, users, TACACS+ server groups, their refusals.
        {"aaa_methods", {"--kind", "1", "R:aaa_methods.xml", "--show-request-after"}},
        {"aaa_methods_get_config", {"--kind", "0", "R:aaa_methods.xml"}},
        {"aaa_authz_duplicate", {"--kind", "1", "R:aaa_authz_duplicate.xml"}},
        {"aaa_acct_five_refused", {"--kind", "1", "R:aaa_acct_five.xml"}},
        {"aaa_acct_bad_record", {"--kind", "1", "R:aaa_acct_bad_record.xml"}},
        {"aaa_authen_delete_refused", {"--kind", "1", "R:aaa_authen_delete.xml"}},
        {"aaa_users", {"--kind", "1", "R:aaa_users.xml", "--debug", "3"}},
        {"aaa_users_get", {"--kind", "10", "R:aaa_users.xml"}},
        {"aaa_user_role_delete", {"--kind", "1", "R:aaa_user_role_delete.xml"}},
        {"aaa_user_bad_role", {"--kind", "1", "R:aaa_user_bad_role.xml"}},
        {"aaa_user_addon_role", {"--kind", "1", "R:aaa_user_addon_role.xml"}},
        {"aaa_user_bad_hash", {"--kind", "1", "R:aaa_user_bad_hash.xml"}},
        {"aaa_user_long_name_refused", {"--kind", "1", "R:aaa_user_long_name.xml"}},
        {"aaa_user_password_none_refused", {"--kind", "1", "R:aaa_user_password_none.xml"}},
        {"aaa_user_ssh_key_refused", {"--kind", "1", "R:aaa_user_ssh_key.xml"}},
        {"aaa_server_group", {"--kind", "15", "R:aaa_server_group.xml", "--debug", "3"}},
        {"aaa_server_group_get", {"--kind", "10", "R:aaa_server_group.xml"}},
        {"aaa_server_group_radius_refused", {"--kind", "1", "R:aaa_server_group_radius.xml"}},
        {"aaa_server_radius_refused", {"--kind", "1", "R:aaa_server_radius_refused.xml"}},
        {"aaa_server_bad_address", {"--kind", "1", "R:aaa_server_bad_address.xml"}},
        {"aaa_server_bad_port", {"--kind", "1", "R:aaa_server_bad_port.xml"}},
        {"aaa_server_bad_key", {"--kind", "1", "R:aaa_server_bad_key.xml"}},
        {"aaa_server_state_get", {"--kind", "10", "R:aaa_server_state.xml"}},
        {"aaa_foreign_add", {"--kind", "1", "R:aaa_foreign.xml"}},
        {"aaa_config_child_edit", {"--kind", "1", "R:aaa_config_child.xml"}},
        {"aaa_config_child_get_config", {"--kind", "0", "R:aaa_config_child.xml"}},
        {"aaa_get_config_all", {"--kind", "0", "R:aaa_empty.xml"}},
        // AAA server telemetry into the server state leaves, gets only.
        {"aaa_oper_reply", {"--kind", "10", "R:aaa_server_state.xml", "--reply", "R:reply_aaa_oper.xml", "--debug", "3"}},
        {"aaa_oper_reply_get_config", {"--kind", "0", "R:aaa_server_state.xml", "--reply", "R:reply_aaa_oper.xml"}},
        // Each server lands in its own group's entry, keyed by the group's name.
        {"aaa_oper_reply_two_groups",
         {"--kind", "10", "R:aaa_server_state.xml", "--reply", "R:reply_aaa_oper_two_groups.xml"}},
        // Native AAA configuration answered as /system/aaa: method lists,
        // events, users, TACACS+ server groups; the read kinds and the
        // state-only selection; the edge cases of the native walkers.
        {"aaa_cfg_reply_get", {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml"}},
        {"aaa_cfg_reply_get_config", {"--kind", "0", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml"}},
        {"aaa_cfg_reply_state_only",
         {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml", "--read-options", "1", "--data-type",
          "2"}},
        {"aaa_cfg_reply_get_config_state_only",
         {"--kind", "0", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml", "--read-options", "1", "--data-type",
          "2"}},
        {"aaa_cfg_reply_edge",
         {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg_edge.xml", "--debug", "3"}},
        {"aaa_cfg_reply_bad_record", {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg_bad_record.xml"}},
        {"aaa_cfg_reply_empty", {"--kind", "0", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg_empty.xml"}},
        // Every method keyword, both event types, a second type's slots and
        // lists outside the collection, with their trace lines.
        {"aaa_cfg_reply_acct_trace",
         {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_acct_trace.xml", "--debug", "3"}},
        {"aaa_cfg_reply_acct_trace_get_config",
         {"--kind", "0", "R:aaa_empty.xml", "--reply", "R:reply_aaa_acct_trace.xml", "--debug", "3"}},
        {"syslog_cfg_reply_edge",
         {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_edge.xml", "--read-options", "256",
          "--debug", "3"}},
    };
    return c;
}




TEST(HestraGolden, CasesMatchGoldenFiles)
{
    tessa_test::TempRoot root;
    kPlug.check_all(cases());
}

// NTP keys, AAA passwords, hashes and server keys travel in the trees
// only: no debug-log or trace-buffer line of an edit, a read or a refusal
// carries one.
TEST(HestraGolden, SecretsStayOutOfLogsAndTraces)
{
    tessa_test::TempRoot root;
    const std::vector<std::vector<std::string>> runs = {
        {"--kind", "1", "R:ntp_key.xml"},
        {"--kind", "1", "R:ntp_key_type_bad.xml"},
        {"--kind", "1", "R:ntp_roundtrip.xml"},
        {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg.json"},
        {"--kind", "10", "R:ntp_empty.xml", "--reply", "R:reply_ntp_oper.xml"},
        {"--kind", "1", "R:aaa_user_password.xml"},
        {"--kind", "1", "R:aaa_users.xml"},
        {"--kind", "1", "R:aaa_server_group.xml"},
        {"--kind", "1", "R:aaa_server_bad_key.xml"},
        {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml"},
        {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg_edge.xml"},
        {"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_acct_trace.xml"},
    };
    for (std::vector<std::string> args : runs) {
        for (const char *a : {"--debug", "3", "--trace", "secrets", "--dump-trace"})
            args.push_back(a);
        int status = 0;
        std::string out = run(args, true, &status);
        EXPECT_NE(out.find("trace:"), std::string::npos) << out;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("TRC:", 0) == 0 || line.rfind("ERR:", 0) == 0 || line.rfind("#", 0) == 0) {
                EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
                EXPECT_EQ(line.find("encrypted-text"), std::string::npos) << line;
                for (const char *secret : {"s3cr3t-clear", "hashedtext", "0822330f5a4c1d", "not a key", "0822455D0A16",
                                           "storedformonly", "stored6", "storedmd5form"})
                    EXPECT_EQ(line.find(secret), std::string::npos) << line;
            }
    }
}

// A clear-text user password reaches the native tree only as a type-10
// secret: never the clear text, and a fresh salt each time.
TEST(HestraGolden, ClearPasswordBecomesTypeTenSecret)
{
    tessa_test::TempRoot root;
    std::string first;
    for (int i = 0; i < 2; i++) {
        int status = 0;
        std::string out = run({"--kind", "1", "R:aaa_user_password.xml"}, true, &status);
        ASSERT_EQ(status, 0) << out;
        EXPECT_NE(out.find("type = \"type10\""), std::string::npos) << out;
        size_t at = out.find("secret10 = \"$6$");
        ASSERT_NE(at, std::string::npos) << out;
        std::string secret = out.substr(at, out.find('\n', at) - at);
        size_t native = out.find("native:");
        EXPECT_EQ(out.find("s3cr3t-clear", native), std::string::npos) << out;
        if (i == 0)
            first = secret;
        else
            EXPECT_NE(secret, first);
    }
}

// A TACACS+ key is written in the stored form it came in: a type-6 key of
// this system as type6/secret6, a type-7 key as type7/secret7; a text that
// is neither (47 characters are never type 6) is refused.
TEST(HestraGolden, ServerKeysKeepTheirStoredForm)
{
    tessa_test::TempRoot root;
    char *six = pw_encrypt_type6("shared-tacacs-key");
    ASSERT_NE(six, nullptr);
    char *seven = pw_encrypt("shared-tacacs-key", 7);
    ASSERT_NE(seven, nullptr);
    const struct {
        std::string key;
        int status;
        std::string want;
    } cases[] = {
        {six, 0, std::string("encrypt-type = \"type6\" op=merge\n") + "              secret6 = \"" + six + "\""},
        {seven, 0, std::string("encrypt-type = \"type7\" op=merge\n") + "              secret7 = \"" + seven + "\""},
        {std::string(six).substr(0, 47), 1, "error-message: Invalid secret key"},
    };
    free(six);
    free(seven);
    for (const auto &k : cases) {
        const std::string path = root.host("/key.xml");
        std::ofstream(path) << "<system xmlns=\"http://openconfig.net/yang/system\"><aaa><server-groups><server-group>"
                               "<name>g</name><servers><server><address>192.0.2.1</address><tacacs><config><secret-key>"
                            << k.key << "</secret-key></config></tacacs></server></servers></server-group>"
                                        "</server-groups></aaa></system>";
        int status = -1;
        const std::string out = run({"--kind", "1", "--request", path}, true, &status);
        EXPECT_EQ(status, k.status) << out;
        EXPECT_NE(out.find(k.want), std::string::npos) << k.want << "\n" << out;
    }
}

// The twenty registration records; primary only for the SSH registration.
TEST(HestraGolden, Registrations)
{
    tessa_test::TempRoot root;
    int status = 0;
    std::string out = run({"--kind", "0", "R:hostname_get.xml"}, false, &status);
    EXPECT_EQ(status, 0) << out;
    check_golden("registrations", out);
    size_t n = 0;
    for (size_t at = 0; (at = out.find("registration: yfw_map_reg_", at)) != std::string::npos; at++)
        n++;
    EXPECT_EQ(n, 20u);
}

// Native time zone and banners come back the same on a get-config and on a
// get: no hook of theirs reads the request kind.
TEST(HestraGolden, ClockAndBannersIgnoreTheRequestKind)
{
    tessa_test::TempRoot root;
    for (auto [req, reply] : {std::pair{"R:clock_empty.xml", "R:reply_clock.xml"},
                              std::pair{"R:login_banner_get.xml", "R:reply_banners.xml"}}) {
        std::multiset<std::string> got[2];
        for (int i = 0; i < 2; i++) {
            int status = -1;
            std::string out = kPlug.run({"--kind", i ? "10" : "0", req, "--reply", reply}, true, &status);
            EXPECT_EQ(status, 0) << out;
            got[i] = ymap_test::leaves(out, "oc:");
        }
        EXPECT_FALSE(got[0].empty()) << reply;
        EXPECT_EQ(got[0], got[1]) << reply;
    }
}

// A native namespace base so long that module namespaces pass 80
// characters: a registration that cannot hold its namespace is left empty
// (an empty namespace would claim native trees of every module), so the
// request finds no registration; the process does not stop.
TEST(HestraGolden, LongNamespaceBaseNeverStops)
{
    tessa_test::TempRoot root;
    std::string conf = root.host("/etc/platform.conf");
    std::filesystem::create_directories(root.host("/etc"));
    std::ofstream(conf) << "yfw.native_ns_base = urn:example:a-native-namespace-base-long-enough-to-overflow:\n";
    int status = 0;
    std::string out = run({"--kind", "1", "R:hostname_merge.xml"}, false, &status);
    EXPECT_EQ(status, 1) << out;  // the request's refusal, not a stop
    check_golden("registrations_long_base", out);
}

}  // namespace

namespace {

// A native write that fails fails the edit, whichever write it is, in each
// part of the system tree: the SSH server, AAA methods and events, users
// (secrets and roles, a role's delete) and TACACS+ servers, gRPC servers,
// DNS search lists and a host entry of both families, NTP servers and the
// telnet VRFs; the host entry read too.
TEST(HestraFailedWrite, EveryWriteFailsTheEdit)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    for (const char *r : {"R:ssh_all_merge.xml", "R:aaa_methods.xml", "R:aaa_users.xml", "R:aaa_user_role_delete.xml",
                          "R:aaa_server_group.xml", "R:grpc_mgmt_merge.xml", "R:dns_search_three.xml",
                          "R:dns_host_two_families.xml", "R:ntp_server_v4.xml", "R:telnet_vrf_v4_limit.xml"})
        writes += kPlug.check_failed_writes({"--kind", "1", r});
    writes += kPlug.check_failed_writes({"--kind", "0", "R:dns_host_two_families.xml"});
    EXPECT_GT(writes, 80u);
}

// The same for deletes, whose native removals are written in the default
// walk of the deleted node: a removal that fails fails the delete.
TEST(HestraFailedWrite, EveryWriteFailsTheDelete)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    for (const char *r :
         {"R:messages_config_delete.xml", "R:config_delete_empty.xml", "R:clock_config_delete.xml",
          "R:mac_container_delete.xml", "R:dns_config_delete.xml", "R:dns_delete_empty.xml",
          "R:dns_hosts_delete_empty.xml", "R:dns_host_delete_key.xml", "R:dns_host_v6_delete.xml",
          "R:dns_server_delete.xml", "R:grpc_delete_entry.xml", "R:logging_console_delete_entry.xml",
          "R:ntp_delete.xml", "R:ssh_delete.xml", "R:telnet_delete.xml", "R:aaa_user_role_delete.xml",
          "R:logging_server_delete.xml", "R:system_delete.xml"})
        writes += kPlug.check_failed_writes({"--kind", "1", r});
    EXPECT_GT(writes, 60u);
}

// The same on the delete, two-family and remote-server paths, where a
// conversion writes more than one native node: a failed earlier write
// fails the edit as the last one does.
TEST(HestraFailedWrite, EveryWriteFailsTheMultiWriteEdits)
{
    tessa_test::TempRoot root;
    for (const char *r :
         {"R:dns_host_two_families.xml", "R:dns_host_delete_config_first.xml", "R:dns_host_v6_delete.xml",
          "R:dns_search_delete_one.xml", "R:dns_servers_delete_empty.xml", "R:dns_delete_empty.xml",
          "R:dns_hosts_delete_empty.xml", "R:domain_name_delete.xml", "R:ntp_key_delete.xml", "R:ntp_server_delete.xml",
          "R:ntp_enabled_delete.xml", "R:grpc_disable.xml", "R:telnet_vrf_delete.xml", "R:telnet_vrf_limit_delete.xml",
          "R:logging_server_v4.xml", "R:logging_server_v6.xml", "R:logging_server_name.xml",
          "R:logging_server_host_only.xml", "R:logging_console.xml", "R:logging_roundtrip.xml"})
        kPlug.check_failed_writes({"--kind", "1", r});
}

// The writes of a run: the last "writes:" line of its output.
unsigned writes_of(std::vector<std::string> args)
{
    args.insert(args.end(), {"--fail-write", "0"});
    int status = -1;
    std::string out = run(args, true, &status);
    EXPECT_EQ(status, 0) << out;
    size_t at = out.rfind("\nwrites: ");
    return at == std::string::npos ? 0 : (unsigned)strtoul(out.c_str() + at + 9, nullptr, 10);
}

// A native-to-OpenConfig write that fails fails the read, whichever it
// is: no answer lacks a key, a leaf or the listen address "ANY" while it
// reports success. Only the writes after the request's own native side
// are failed here.
TEST(HestraFailedWrite, EveryAnswerWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    const std::vector<std::vector<std::string>> reads = {
        {"--kind", "0", "R:dns_get_config.xml", "--reply", "R:reply_ipdomain.xml"},
        {"--kind", "0", "R:dns_get_config.xml", "--reply", "R:reply_ipdomain_families.xml"},
        {"--kind", "10", "R:dns_state_empty.xml", "--reply", "R:reply_dns_oper_full.xml"},
        {"--kind", "0", "R:ntp_empty.xml", "--reply", "R:reply_ntp_cfg.json"},
        {"--kind", "10", "R:ntp_empty.xml", "--reply", "R:reply_ntp_oper.xml"},
        {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg.xml"},
        {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_any.xml"},
        {"--kind", "0", "R:grpc_empty.xml", "--reply", "R:reply_grpc_cfg_any.xml", "--read-options", "1", "--data-type",
         "2"},
        {"--kind", "10", "R:grpc_empty.xml", "--reply", "R:reply_grpc_oper.xml"},
        {"--kind", "0", "R:telnet_empty.xml", "--reply", "R:reply_telnet_cfg.xml"},
        {"--kind", "10", "R:telnet_empty.xml", "--reply", "R:reply_telnet_oper.xml"},
        {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml"},
        {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_edge.xml"},
        {"--kind", "0", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "256"},
        {"--kind", "10", "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "256"},
        {"--kind", "0", "R:messages_empty.xml", "--reply", "R:reply_syslog_cfg.xml"},
        {"--kind", "10", "R:messages_empty.xml", "--reply", "R:reply_messages_oper.xml"},
        {"--kind", "10", "R:messages_empty.xml", "--reply", "R:reply_messages_oper_edge.xml"},
    };
    for (const std::vector<std::string> &read : reads) {
        // The request's own writes: the read without its reply.
        std::vector<std::string> request(read.begin(), read.begin() + 3);
        request.insert(request.end(), read.begin() + 5, read.end());
        const unsigned request_writes = writes_of(request);
        const unsigned all = writes_of(read);
        EXPECT_GT(all, request_writes) << read[2] << " " << read[4];
        std::vector<std::vector<std::string>> calls;
        for (unsigned n = request_writes + 1; n <= all; n++) {
            calls.push_back(read);
            calls.back().insert(calls.back().end(), {"--fail-write", std::to_string(n)});
        }
        std::vector<int> st;
        std::vector<std::string> outs = kPlug.run_all(calls, true, &st);
        for (size_t i = 0; i < calls.size(); i++)
            EXPECT_EQ(st[i], 1) << read[4] << ": write " << request_writes + 1 + i << " of " << all
                                << " failed, yet the read succeeded:\n" << outs[i];
    }
}

// Every End line of the trace buffer is written under the name of a
// function that wrote a Start line: the conversion that finishes, never
// a helper of it.
TEST(HestraTrace, EndLinesNameTheirFunction)
{
    tessa_test::TempRoot root;
    for (const char *r : {"R:dns_host_two_families.xml", "R:dns_server_edit.xml", "R:dns_search_three.xml",
                          "R:grpc_mgmt_merge.xml", "R:grpc_disable.xml", "R:ntp_roundtrip.xml"}) {
        int status = 0;
        std::string out = run({"--kind", "1", r, "--trace", "frame", "--dump-trace"}, true, &status);
        std::set<std::string> started;
        unsigned ends = 0;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(": TRC: ");
            size_t colon = at == std::string::npos ? at : line.find(':', at + 7);
            if (line.rfind("#", 0) != 0 || colon == std::string::npos)
                continue;
            std::string fn = line.substr(at + 7, colon - at - 7);
            if (line.size() > 6 && line.compare(line.size() - 6, 6, ",Start") == 0) {
                started.insert(fn);
            } else if (line.size() > 4 && line.compare(line.size() - 4, 4, ",End") == 0) {
                ends++;
                EXPECT_TRUE(started.count(fn)) << r << ": " << line;
            }
        }
        EXPECT_GT(ends, 0u) << r << "\n" << out;
    }
}

// A remote server's host too long for the path of its entry fails the
// read, where the cut path stitched no entry and its leaves went unwritten.
TEST(HestraValues, LongSyslogHostFailsTheRead)
{
    tessa_test::TempRoot root;
    for (size_t len : {250u, 990u}) {
        const std::string reply = root.host("/reply.xml");
        std::ofstream(reply)
            << "<syslog xmlns=\"urn:zorvane:yang:Zorvane-Kelvo-Vesk-infra-syslog-cfg\"><host-server><vrfs><vrf>"
               "<vrf-name>default</vrf-name><hosts><host><host-name>"
            << std::string(len, 'h')
            << "</host-name></host></hosts></vrf>"
               "</vrfs></host-server></syslog>";
        int status = -1;
        std::string out = kPlug.run({"--kind", "0", "R:logging_empty.xml", "--reply", reply, "--read-options", "256"},
                                    true, &status);
        EXPECT_EQ(ymap_test::last_status(out), len < 300 ? "0x00000000" : "0xaaf2a000") << len << "\n" << out;
    }
}

// The same for reads, both ways: the native paths a read asks for and the
// OpenConfig nodes its native reply becomes.
TEST(HestraFailedWrite, EveryWriteFailsTheRead)
{
    tessa_test::TempRoot root;
    unsigned writes = 0;
    for (auto [kind, req, reply] :
         {std::tuple{"0", "R:telnet_empty.xml", "R:reply_telnet_cfg.xml"},
          std::tuple{"0", "R:telnet_empty.xml", "R:reply_telnet_cfg_edge.xml"},
          std::tuple{"0", "R:ssh_empty.xml", "R:reply_ssh.xml"}, std::tuple{"0", "R:clock_empty.xml", "R:reply_clock.xml"},
          std::tuple{"0", "R:login_banner_get.xml", "R:reply_banners.xml"},
          std::tuple{"10", "R:state_empty.xml", "R:reply_ocsystem.xml"},
          // Several writes for one node (secrets, keys, addresses, host names, a server's entry and leaves): a later
          // write that succeeds must not hide an earlier failure.
          std::tuple{"0", "R:system_empty.xml", "R:reply_ocsystem.xml"},
          std::tuple{"10", "R:aaa_empty.xml", "R:reply_aaa_cfg.xml"},
          std::tuple{"10", "R:aaa_server_state.xml", "R:reply_aaa_oper.xml"},
          std::tuple{"0", "R:dns_get_config.xml", "R:reply_ipdomain.xml"},
          std::tuple{"0", "R:grpc_empty.xml", "R:reply_grpc_cfg_any.xml"},
          std::tuple{"0", "R:ntp_empty.xml", "R:reply_ntp_cfg.json"}})
        writes += kPlug.check_failed_writes({"--kind", kind, req, "--reply", reply});
    // The syslog servers as the legacy read gives them.
    for (const char *kind : {"0", "10"})
        writes += kPlug.check_failed_writes(
            {"--kind", kind, "R:logging_empty.xml", "--reply", "R:reply_syslog_cfg.xml", "--read-options", "256"});
    EXPECT_GT(writes, 800u);
}

// A native SSH leaf whose conversion fails stops the walk of its siblings:
// the timeout after a refused session limit is not converted, and the
// read fails with the conversion's status.
TEST(HestraFailedWrite, SshConversionFailureStopsTheSiblings)
{
    tessa_test::TempRoot root;
    int status = -1;
    std::string out =
        kPlug.run({"--kind", "0", "R:ssh_empty.xml", "--reply", "R:reply_ssh_limit_first.xml"}, true, &status,
                  {{"YFW_TEST_REFUSE_PATH", "/system/ssh-server/config/session-limit"}});
    EXPECT_EQ(status, 1) << out;
    EXPECT_EQ(out.find("timeout = "), std::string::npos) << out;
    std::string ok = kPlug.run({"--kind", "0", "R:ssh_empty.xml", "--reply", "R:reply_ssh_limit_first.xml"}, true,
                               &status);
    EXPECT_EQ(status, 0) << ok;
    EXPECT_NE(ok.find("timeout = \"120\""), std::string::npos) << ok;
}

// A refused write of a method family's config or state container fails
// the AAA read, instead of the read answering the family without it.
TEST(HestraFailedWrite, FamilyContainerFailsTheAaaRead)
{
    tessa_test::TempRoot root;
    for (const char *family : {"authentication", "authorization", "accounting"})
        for (const char *side : {"config", "state"}) {
            const std::string path = std::string("/system/aaa/") + family + "/" + side;
            int status = -1;
            std::string out = kPlug.run({"--kind", "10", "R:aaa_empty.xml", "--reply", "R:reply_aaa_cfg.xml"}, true,
                                        &status, {{"YFW_TEST_REFUSE_PATH", path}});
            EXPECT_EQ(status, 1) << path << "\n" << out;
        }
}

// A refused write while the native AAA configuration is answered fails the
// read, whichever write it is: method leaf-lists, event types and records,
// and the users, server groups and servers that the augmentation entries
// write while the walk of /aaa goes on past them.
TEST(HestraFailedWrite, EveryAnswerWriteFailsTheAaaRead)
{
    tessa_test::TempRoot root;
    auto writes = [](const std::string &out) {
        const size_t at = out.rfind("\nwrites: ");
        return at == std::string::npos ? 0u : (unsigned)strtoul(out.c_str() + at + 9, nullptr, 10);
    };
    for (const char *kind : {"10", "0"})
        for (const char *reply : {"R:reply_aaa_cfg.xml", "R:reply_aaa_cfg_edge.xml"}) {
            int status = -1;
            // The writes of the request's own walk come first; the answer's follow.
            const unsigned asked =
                writes(kPlug.run({"--kind", kind, "R:aaa_empty.xml", "--fail-write", "0"}, true, &status));
            const std::string all =
                kPlug.run({"--kind", kind, "R:aaa_empty.xml", "--reply", reply, "--fail-write", "0"}, true, &status);
            ASSERT_EQ(status, 0) << all;
            ASSERT_GT(writes(all), asked) << all;
            std::vector<std::vector<std::string>> calls;
            for (unsigned n = asked + 1; n <= writes(all); n++)
                calls.push_back(
                    {"--kind", kind, "R:aaa_empty.xml", "--reply", reply, "--fail-write", std::to_string(n)});
            std::vector<int> st;
            std::vector<std::string> outs = kPlug.run_all(calls, true, &st);
            for (size_t i = 0; i < calls.size(); i++)
                EXPECT_EQ(st[i], 1) << "kind " << kind << " " << reply << ": write " << asked + 1 + i
                                    << " failed, yet the read succeeded:\n" << outs[i];
        }
}

}  // namespace
