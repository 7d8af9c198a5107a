// Bind request reading through the bounded cursor and the TLV reader.
#include "rib_bind_parse.h"

#include <string.h>

#include <vector>

#include "plat_cursor.h"
#include "rib_errors.h"
#include "tarnel/rib_tlv.h"

namespace {
// The memchr check finds a terminator inside the field, so an accepted name can be used as a C
// string without reading past its end.
bool name_ok(const char *field, size_t size) { return field[0] != '\0' && memchr(field, '\0', size) != nullptr; }
}  // namespace

zumet rib_bind_request_parse(const uint8_t *msg, size_t len, rib_bind_request *out)
{
    memset(out, 0, sizeof *out);
    plat_cursor c;
    cursor_init(&c, msg, len);
    uint32_t no_notif = 0;
    cursor_skip(&c, offsetof(rib_bind_data_arg, no_notification));
    cursor_get_u32_be(&c, &no_notif);
    cursor_skip(&c, 4);
    cursor_get_bytes(&c, out->wake, sizeof out->wake);
    cursor_get_u64_be(&c, &out->pulse_value);
    cursor_get_bytes(&c, out->node_name, sizeof out->node_name);
    cursor_get_bytes(&c, out->proc_name, sizeof out->proc_name);
    // One test of the failed flag covers the reads above. It has to come before the TLV copy,
    // whose start is a fixed offset into the message.
    if (c.failed || !name_ok(out->node_name, sizeof out->node_name) ||
        !name_ok(out->proc_name, sizeof out->proc_name))
        return RIB_ERR_INVALID_ARG;
    // The wire field is a negative: 0 asks for wake-ups, while any other value leaves the wake
    // data and pulse zeroed.
    out->has_wake = no_notif == 0;
    if (!out->has_wake) {
        memset(out->wake, 0, sizeof out->wake);
        out->pulse_value = 0;
    }
    out->version = 1;
    out->option = 0;
    // The TLV reader converts headers in place: read a copy.
    std::vector<uint8_t> tlvs(msg + offsetof(rib_bind_data_arg, tlv), msg + len);
    rib_tlv_cursor tc{tlvs.data(), tlvs.size()};
    uint8_t *item;
    while ((item = rib_tlv_fetch(&tc)) != nullptr) {
        // Four bytes cover the version at offset 0 and the option at offsets 2 and 3. If the TLV
        // is repeated, the last one wins.
        if (rib_tlv_type(item) == RIB_TLV_BIND_OPTS && rib_tlv_len(item) >= 4) {
            out->version = item[RIB_TLV_HDR_LEN];
            uint16_t opt;
            memcpy(&opt, item + RIB_TLV_HDR_LEN + 2, 2);  // host order
            out->option = opt;
        }
    }
    return out->option > 2 ? RIB_ERR_INVALID_ARG : 0;
}
