/*
 * Status codes of the SSH programs that are neither errno values nor codes
 * of the services they call. Their texts are registered by ssh_errors.cc.
 */
#pragma once

#include "zumet.h"

/* VRF registration of the backup server asked without a VRF record. */
#define SSH_ERR_NO_VRF ((zumet)0xa5670200u)
