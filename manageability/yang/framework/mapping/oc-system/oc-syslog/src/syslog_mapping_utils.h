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

}  // extern "C"
