// Native operational reads to IETF, by hand: the when checks of the
// type-specific and counter containers, which accept every present node,
// and the leaves whose generated hooks hand over here and map nothing.
#include "quenda_man.h"

// Pastes the operational module's prefix onto a hook name, so
// QUENDA_OPER(man_leaf_lvla_interfaces_interface_bandwidth) gives
// ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_man_leaf_lvla_interfaces_interface_bandwidth. Hooks
// are looked up by this full string with dlsym, so a change to the prefix renames every symbol
// defined through the macro.
#define QUENDA_OPER(name) ymap_vi_ietf_if_zorvanekelvoveskpfiimcmdoper_##name

// The when conditions are not evaluated: a container the reply carries is
// taken as holding; only a missing node fails the check.
#define QUENDA_WHEN(name)                                                                                            \
    int QUENDA_OPER(cont_lvla_##name##_handle_when)(yfw_map_ctx ctx, const ondel_yfw_datatree *node)                 \
    {                                                                                                                \
        YFW_MAP_ASSERT_CTX(ctx);                                                                                     \
        YFW_TRC(ctx, "Start");                                                                                       \
        int s = 0;                                                                                                   \
        if (!node) {                                                                                                 \
            YFW_TRC(ctx, "No valid input to validate when statement ");                                              \
            s = 1;                                                                                                   \
        }                                                                                                            \
        YFW_TRC(ctx, "End");                                                                                         \
        return s;                                                                                                    \
    }

// Defines a leaf hook that answers 0 and leaves out untouched, so a native value is dropped
// without counting as a failure: a bandwidth of "1000" adds no node and makes no write.
// QUENDA_ENTER has to come first because it returns by itself when node or out is null, and the
// End trace is then never written. Unlike the when check, which answers a plain 1 for a missing
// node, this hook reports a missing argument as an error status.
#define QUENDA_MAN_LEAF(name)                                                                                        \
    zumet QUENDA_OPER(man_leaf_lvla_##name)(yfw_map_ctx ctx, const ondel_yfw_datatree *node, ondel_yfw_datatree *out) \
    {                                                                                                                \
        QUENDA_ENTER(ctx, node, out);                                                                                \
        YFW_TRC(ctx, "End");                                                                                         \
        return 0;                                                                                                    \
    }

extern "C" {

// These expansions must stay inside extern "C", since a mangled name would not be found by its
// plain string. Each line is a complete function definition, hence no semicolons, and their order
// has no effect. The full and basic statistics checks are independent, so a reply carrying both
// passes both. That does not write out-errors twice: the basic output-errors leaf feeds it, while
// the full one writes nothing.
QUENDA_WHEN(interfaces_encapsulationinformation_framerelayinformation)
QUENDA_WHEN(interfaces_encapsulationinformation_dot1qinformation)
QUENDA_WHEN(interfaces_encapsulationdetails_stack)
QUENDA_WHEN(interfaces_encapsulationdetails_serviceinstancedetails)
QUENDA_WHEN(interfaces_encapsulationdetails_dot1addot1qstack)
QUENDA_WHEN(interfaces_encapsulationinformation_pppinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_srpinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_tunnelinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_bundleinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_serialinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_sonetposinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_tunnelgreinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_pseudowireheadendinformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_ceminformation)
QUENDA_WHEN(interfaces_interfacetypeinformation_gccinformation)
QUENDA_WHEN(interfaces_interfacestatistics_fullinterfacestats)
QUENDA_MAN_LEAF(interfaces_fullinterfacestats_lastdiscontinuitytime)
QUENDA_WHEN(interfaces_interfacestatistics_basicinterfacestats)
QUENDA_MAN_LEAF(interfaces_interface_laststatetransitiontime)
QUENDA_MAN_LEAF(interfaces_interface_bandwidth)
}
