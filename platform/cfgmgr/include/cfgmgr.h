/*
 * End of configuration from the configuration manager: a process names the
 * configuration partitions it consumes and is told once the start-up
 * configuration of all of them is committed.
 *
 * This stand-in has no per-partition commit log: every partition counts as
 * done once the start-up item "/ipc/gl/config/startup/done" is non-zero
 * (the run command sets it once the processes are started). The result
 * callback reports 0 for each partition whose name fits; a name longer
 * than its 64 bytes, or without its terminating zero, gets
 * CFGMGR_ERR_PARTITION.
 */
#ifndef CFGMGR_H
#define CFGMGR_H

#include <stdint.h>

#include "zumet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CFGMGR_PARTITION_LEN 64
#define CFGMGR_ERR_PARTITION ((zumet)0xa1863000u)

/* codes[i]: the registration result of partition i. */
typedef void (*cfgmgr_reg_result_fn)(void *ctx, const zumet *codes, uint32_t count);
/* count: the number of partitions whose configuration is done. */
typedef void (*cfgmgr_done_fn)(void *ctx, uint32_t count);

/*
 * Registers for the end of configuration of count partitions. Both
 * callbacks run on evm's dispatcher: the result once, right after the
 * registration, and done once, when the start-up configuration is (or
 * becomes) complete. 0, or an error code (nothing is registered then).
 */
zumet cfgmgr_register_partition_done_notification(void *evm, const char (*partitions)[CFGMGR_PARTITION_LEN],
                                                  uint32_t count, cfgmgr_reg_result_fn result,
                                                  cfgmgr_done_fn done, void *ctx);

#ifdef __cplusplus
}
#endif

#endif
