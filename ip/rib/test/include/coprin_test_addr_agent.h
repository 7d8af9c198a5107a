/*
 * The address agent of the configuration stand-in: a client of both RIBs
 * that installs the connected route (the subnet) and the local route (the
 * address itself) of each configured interface address under the
 * protocols "connected" and "local" of the family's default table, and
 * removes what it installed when the configuration is rolled back. Like the
 * platform's agent it registers both protocols in the table of every VRF
 * ("**iid" included) once the program first talks to the RIBs. It runs
 * inside the folder setup or case that first needs it: its failures are
 * that one's.
 */
#ifndef COPRIN_TEST_ADDR_AGENT_H
#define COPRIN_TEST_ADDR_AGENT_H

#include <stdio.h>

#include "coprin_test_config.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Installs the routes of the address items; false with the reason in err
 * when a route was refused. An address on an interface the platform does
 * not know gets no routes (the case log says so). */
bool coprin_test_addr_agent_apply(const coprin_test_cfg_item *items, size_t n, char *err, size_t errsz);
/* The node's start-up configuration (lines of the stand-in's forms), a
 * platform path. */
#define COPRIN_TEST_STARTUP_CONFIG "/etc/startup-config"
/* Reads a start-up configuration file whole into text (cap bytes, the
 * last kept for the terminator); false, with the reason in err, for a file
 * that does not fit or cannot be read. */
bool coprin_test_startup_config_read(FILE *f, char *text, size_t cap, size_t *len, char *err, size_t errsz);

/* Connects to both RIBs and registers the agent's protocols in every VRF
 * table, once per program run (again after close), and installs the routes
 * of the start-up configuration's addresses when the node has one. */
void coprin_test_addr_agent_start(void);
/* Removes every route the agent installed. */
bool coprin_test_addr_agent_rollback(char *err, size_t errsz);
/* Closes the agent's connections; the RIBs drop its protocols. */
void coprin_test_addr_agent_close(void);

#ifdef __cplusplus
}
#endif

#endif
