/* Where the LDP stand-in and its commands meet in the data store. */
#ifndef LDP_STORE_H
#define LDP_STORE_H

/* Present while LDP is configured on (the configuration stand-in writes it). */
#define LDP_CFG_ROOT "/cfg/gl/ldp/"
#define LDP_CFG_ENABLE "enable"
/* redist/0xTABLE/INSTANCE: BGP routes of the instance to bind. */
#define LDP_CFG_REDIST "redist/"
/* The stand-in's state ("up") and its bindings, binding/0xTABLE_A_LEN =
 * label (TABLE in eight hexadecimal digits). */
#define LDP_OPER_ROOT "/oper/ldp/gl/"
#define LDP_OPER_STATE "state"
#define LDP_OPER_BINDING "binding/"
#define LDP_INSTANCE_MAX 64
/* The table of VRF default the test command names with 0. */
#define LDP_DEFAULT_TABLE 0xe0000000u

#endif
