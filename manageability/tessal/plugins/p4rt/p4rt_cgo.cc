#include "p4rt_cgo.h"

#include <cstdarg>
#include <cstring>

#include "p4rt_fmt.h"
#include "p4rt_server_env.h"

namespace p4rt {

void p4rtTraceString(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GRPC: " + vfmt(f, ap);
    va_end(ap);
    p4rt_vorrik_string(s.c_str());
}

void p4rtTraceError(const char *f, ...)
{
    va_list ap;
    va_start(ap, f);
    std::string s = "GRPC: " + vfmt(f, ap);
    va_end(ap);
    p4rt_vorrik_err(s.c_str());
}

void p4rtDebug(const char *f, ...)
{
    if (p4rt_debug_grpc_active() < 1)
        return;
    va_list ap;
    va_start(ap, f);
    std::string s = vfmt(f, ap);
    va_end(ap);
    p4rt_debug_grpc(s.c_str());
}

}  // namespace p4rt

using namespace p4rt;

extern "C" zumet deviceCreate(uint32_t node_id, uint32_t npu_id, uint64_t device_id)
{
    return p4rtServerEnv().DeviceCreate({device_id, node_id, npu_id}) ? 0 : P4RT_RC_NOT_FOUND;
}

extern "C" zumet deviceDelete(uint32_t node_id, uint32_t npu_id)
{
    p4rtServerEnv().DeviceDelete({0, node_id, npu_id});
    return 0;
}

extern "C" zumet devicePacketTxInsert(p4rt_packet_buffer_s *buf)
{
    if (!buf)
        return P4RT_RC_MISSING;
    if (buf->packet_len == 0)
        return P4RT_RC_MISSING;
    PktMsg pkt = TakeSparePktMsg();
    pkt->mutable_packet()->set_payload(reinterpret_cast<const char *>(p4rt_packet_buf_get_pkt_ptr(buf)),
                                       buf->packet_len);
    P4RTPacketMetadata md{buf->ingress_port_id, buf->egress_port_id};
    uint32_t rc = p4rtServerEnv().DevicePacketTxInsert({0, buf->node_id, buf->npu_id}, pkt, md);
    if (rc == 0)
        return 0;
    // Refused: the message is the caller's alone again.
    std::vector<MsgPtr> back{std::move(pkt)};
    KeepSparePktMsgs(&back);
    if (rc == P4RT_ERROR_NOT_FOUND)
        return P4RT_RC_PUNT_NO_DEVICE;
    if (rc == P4RT_ERROR_Q_FULL)
        return P4RT_RC_PUNT_Q_FULL;
    p4rtTraceError("DevicePacketTxInsert: %s", P4RTErrorString(rc).c_str());
    return P4RT_RC_PUNT_REFUSED;
}

extern "C" zumet deviceGetInfo(p4rt_device_get_info_s *req)
{
    return p4rtServerEnv().DeviceGetInfo(req);
}

extern "C" zumet p4rt_config_verify_node_npu_device_func(uint32_t count, p4rt_node_npu_device_t *array,
                                                         uint8_t verify)
{
    if (verify != 0) {
        p4rt_debug_grpc("Verify Not supported");
        return P4RT_RC_VERIFY_ONLY;
    }
    zumet first = 0;
    for (uint32_t i = 0; array && i < count; i++) {
        p4rt_node_npu_device_t &it = array[i];
        it.rc = it.op == 1 ? deviceDelete(it.node_id, it.npu_id) : deviceCreate(it.node_id, it.npu_id, it.device_id);
        if (first == 0)
            first = it.rc;
    }
    return first;
}

extern "C" zumet p4rt_packet_punt_func(p4rt_packet_buffer_s *buf) { return devicePacketTxInsert(buf); }

extern "C" zumet p4rt_device_get_info_func(p4rt_device_get_info_s *req) { return deviceGetInfo(req); }
