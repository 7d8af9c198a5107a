// Hand-written messages telemetry callback: the native severity becomes
// /system/messages/state/severity.
#include "hestra_man.h"
#include "syslog_mapping_utils.h"

using namespace hestra;

extern "C" {

// A value outside the vocabulary leaves the leaf out: a severity without
// a value is none of the enumeration's, and no value would be true.
zumet messages_state_severity_high(yfw_map_ctx ctx, const ondel_yfw_datatree *src, ondel_yfw_datatree *dst)
{
    HESTRA_ENTER(ctx, src, dst);
    const char *severity = vesk_oc_syslog_severity_conversion(ctx, value_of(src));
    zumet s = severity ? yfw_map_datatree_add_path_flagged(ctx, dst, "/system/messages/state/severity", HESTRA_OC_NS,
                                                           severity, nullptr, nullptr, 0, 0)
                       : 0;
    YFW_TRC(ctx, "End");
    return s;
}

}  // extern "C"
