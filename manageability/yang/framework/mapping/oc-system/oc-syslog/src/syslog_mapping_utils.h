// Syslog severity and facility vocabularies of the native model and
// OpenConfig, and the address family of a remote server's host text.
#pragma once

#include "yfw_map.h"

extern "C" {

const char *vesk_oc_syslog_severity_conversion(yfw_map_ctx ctx, const char *value);
const char *oc_syslog_severity_conversion(yfw_map_ctx ctx, const char *value);
const char *vesk_oc_syslog_console_severity_conversion(yfw_map_ctx ctx, const char *value);
const char *oc_syslog_console_severity_conversion(yfw_map_ctx ctx, const char *value);
const char *vesk_oc_syslog_facility_conversion(yfw_map_ctx ctx, const char *value);
const char *oc_syslog_facility_conversion(yfw_map_ctx ctx, const char *value);
const char *vesk_oc_syslog_console_facility_conversion(yfw_map_ctx ctx, const char *value);
const char *oc_syslog_console_facility_conversion(yfw_map_ctx ctx, const char *value);
// "ipv4", "ipv6" or "NULL"; numeric addresses only, a name gives "NULL".
const char *oc_syslog_check_ipv4_ipv6(const char *host);

// The value getter of every path table: the node's value text.
char *ondel_yfw_datatree_get_data(yfw_map_ctx ctx, const ondel_yfw_datatree *node);

// List-key callbacks: mark the table entries that apply (entry 0 host
// name, 1 IPv4, 2 IPv6 on the native side); always 0.
zumet oc_vesk_host_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet oc_vesk_selector_severity_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet oc_vesk_selector_facility_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet oc_vesk_port_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet oc_vesk_source_address_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet vesk_oc_selector_severity_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet vesk_oc_selector_facility_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet vesk_oc_host_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet vesk_oc_port_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);
zumet vesk_oc_source_address_type_check_call_back(yfw_map_ctx ctx, int count, xpath_list_type_t *entries);

}  // extern "C"
