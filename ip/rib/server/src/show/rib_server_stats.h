/*
 * Show data of the statistics: the process-wide summary at
 * statistics/summary and a client's records under client/C/stats/. Each
 * handler copies the counter records under their owner's locks, turns time
 * stamps into wall-clock nanoseconds and encodes one record of the set
 * coprin6_edm; records never allocated are absent parts. Management thread.
 */
#pragma once

#include "backend.h"
#include "dravo.h"

zumet rib_edm_stats_summary_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_table_proto_list(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_table_nh_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_redist_table_nh_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_redist_table_get(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_redist_table_proto_datalist(dravo_edm_info_t *info, const backend_args_t *args);
zumet rib_edm_client_stats_redist_get(dravo_edm_info_t *info, const backend_args_t *args);
