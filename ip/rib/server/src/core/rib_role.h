/*
 * The high-availability role and the start-up flags of the server. Written
 * by the management thread, read everywhere: atomic words.
 */
#pragma once

#include <stdint.h>

#include "zumet.h"

enum rib_ha_role_t : uint32_t { ROLE_NOT_KNOWN = 0, ROLE_ACTIVE = 1, ROLE_STANDBY = 2 };

uint32_t rib_server_get_ha_role();
/* 0 when stored; -1 (and nothing changes) for a value other than 1 and 2. */
int rib_server_set_ha_role(uint32_t role);
bool rib_is_active();
bool rib_is_standby();
const char *rib_role_text(uint32_t role);

/* The in-service upgrade role: 1 primary, 2 secondary, 255 not known (the
 * start value). */
#define RIB_ISSU_ROLE_PRIMARY 1u
#define RIB_ISSU_ROLE_SECONDARY 2u
#define RIB_ISSU_ROLE_UNKNOWN 255u
uint32_t rib_server_get_issu_role();
void rib_server_set_issu_role(uint32_t role);
bool rib_server_is_issu_role_secondary();
bool rib_server_is_issu_role_primary();
bool rib_server_is_issu_role_unknown();
/* The process manager's upgrade notices (codes 0x237D3400 and 0x237D3600):
 * only the latter with sub-kind 7 carries a role, any other notice is
 * traced and ignored. Role 1, 2 or 3
 * is stored, traced and handed to the role listener; another is refused
 * with the errors debug line and changes nothing. 0 when a role was
 * taken, -1 otherwise. */
#define RIB_ISSU_NOTICE_CODE 0x237D3400u
#define RIB_ISSU_NOTICE_CODE_ROLE 0x237D3600u
#define RIB_ISSU_NOTICE_ROLE 7u
int rib_server_issu_role_notify(uint32_t code, uint32_t subkind, uint32_t role);
/* The same with the two service names of the notice: role 1 taken on the
 * active node hands them to the primary-channel step (below). */
int rib_server_issu_role_notify_services(uint32_t code, uint32_t subkind, uint32_t role, const char *service1,
                                         const char *service2);
/* What the program does for a new primary: the main channel's attributes
 * for a primary, and the two service names published on all nodes. */
void rib_server_issu_primary_fn_set(void (*fn)(const char *service1, const char *service2));
/* Connects to the process manager on the management event manager (the
 * upgrade library runs on it too): the process says it is ready (state
 * 2) and takes the upgrade notices about itself (kind 7), which go to
 * rib_server_issu_role_notify_services. 0 or the process manager's error. */
typedef struct event_mgr event_mgr_t;
zumet rib_server_procmgr_register(event_mgr_t *evm);
void rib_server_procmgr_unregister_for_test();
/* Called with every role taken (the encap-id service learns it so). */
void rib_server_issu_role_listener_set(void (*fn)(uint32_t role));
/* Role 2 also initialises the upgrade library ("COPRIN") on the event
 * manager the process-manager registration stored and, while secondary,
 * registers and starts the milestones, reports those reached already, and
 * registers the phase callback and the standby connection context. */
void rib_server_issu_evm_set(void *evm);
/* The main channel's attributes: kept at start-up with the manager that
 * owns the channel; an upgrade primary's update changes the version words
 * and writes them to the channel (0), or syslogs the failure and keeps the
 * saved record (-1). */
#define RIB_ISSU_CHAN_ATTR_LEN 56u
struct event_mgr;
void rib_server_issu_chan_save(struct event_mgr *evm, const void *attrs);
int rib_server_issu_chan_update();
struct issu_lib;
struct issu_lib *rib_server_issu_lib();
/* Milestones of the secondary's start: 0 "FEID Init Ready" (id 512), 1
 * "DB Init Conv" (513), 2 "IFH In Sync" (514), 3 (id 2). Each is started
 * at most once, and neither started nor met outside the secondary role;
 * met is reported to the library, which is then asked whether the process
 * is ready (both traced). Other indexes change nothing. */
void rib_server_issu_milestone_start(uint32_t index);
void rib_server_issu_milestone_met(uint32_t index);
bool rib_server_issu_milestone_started(uint32_t index);
/* Bit i set: milestone i met. */
uint32_t rib_server_issu_milestones();
const char *rib_server_issu_milestone_name(uint32_t index);
/* The upgrade's phase (the library's callback): only a secondary acts,
 * and only on the abort phase (32), whose debug collection runs once per
 * process. */
void rib_server_issu_phase_notify(uint32_t phase);
void rib_server_issu_reset_for_test();
