// The configuration and operational-data services and the bridge to the
// YANG front end: what the other rooms may call.
//
// - tessal_sev.h: TessalService, the bridge through which gNMI
//   and gNOI reach the front end (CliCfg, CliShow, YangCfg, CfgCmt,
//   YangGet, YangAction, YangGetGnmi, YangCfgGnmi); each call waits on a
//   channel of tessal_chan_api.h.
// - config_oper.h: the gRPCConfigOper service and tessalEditConfig, the
//   edit path the edit services and the bridge share.
// - get_models.h: the model list, reloaded at every ready notice.
// - show_proc.h: which lines of a text are show commands, as CliShow
//   filters them.
#pragma once

#include "cfgsvc/config_oper.h"
#include "cfgsvc/get_models.h"
#include "cfgsvc/show_proc.h"
#include "cfgsvc/tessal_sev.h"
