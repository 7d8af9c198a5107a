// Packet-out checks and injection, and packet-in metadata.
#include <charconv>
#include <cstring>

#include "p4rt_cgo.h"
#include "p4rt_error.h"
#include "p4rt_p4info.h"

namespace p4rt {

uint32_t P4RTP4Info::PacketRxInsert(const P4RTDeviceInfo &dev, const p4::v1::PacketOut &pkt) const
{
    auto cit = ContPktMeta.find(PktOutId);
    if (PktOutMetaLen == 0 || cit == ContPktMeta.end()) {
        p4rtDebug("PktOutId (%u) Not found in ContPktMeta", PktOutId);
        return P4RT_ERROR_PACKET_METADATA;
    }
    bool have_port = false, have_submit = false, submit = false;
    uint32_t port = 0;
    for (const p4::v1::PacketMetadata &m : pkt.metadata()) {
        if (!cit->second.Metadata.count(m.metadata_id())) {
            p4rtDebug("Metadata Id (%u) Not found in contPktMeta", m.metadata_id());
            return P4RT_ERROR_PACKET_METADATA;
        }
        if (m.metadata_id() == 1) {
            std::string err;
            if (!ExtractUin32FromSDNString(m.value(), &port, &err)) {
                p4rtDebug("Could not parse egress_port");
                return P4RT_ERROR_PACKET_METADATA;
            }
            have_port = true;
        } else if (m.metadata_id() == 2) {
            if (m.value().empty()) {
                p4rtDebug("Could not parse submit_to_ingress");
                return P4RT_ERROR_PACKET_METADATA;
            }
            submit = m.value()[0] == 1;
            have_submit = true;
        } else {
            p4rtDebug("Metadata Unknown %u", m.metadata_id());
        }
    }
    if (!have_port && !have_submit) {
        p4rtDebug("Could not extract Wbb Metadata");
        return P4RT_ERROR_PACKET_METADATA;
    }
    uint16_t len = static_cast<uint16_t>(pkt.payload().size());
    p4rt_packet_buffer_s *b = p4rt_packet_buf_alloc(len);
    if (!b)
        return P4RT_ERROR_PACKET_NOMEM;
    b->node_id = dev.NodeId;
    b->npu_id = dev.NpuId;
    if (have_port) {
        p4rtDebug("Metadata ePort: %u", port);
        b->egress_port_id = port;
    }
    if (have_submit) {
        p4rtDebug("Metadata submit-to-ingress: %s", tf(submit));
        if (submit)
            b->submit_to_ingress = 1;
    }
    b->packet_len = len;
    memcpy(p4rt_packet_buf_get_pkt_ptr(b), pkt.payload().data(), len);
    return p4rt_packet_buf_inject(b) != 0 ? static_cast<uint32_t>(P4RT_ERROR_NOT_AVAILABLE) : 0u;
}

void P4RTP4Info::PacketTxAddMetadata(p4::v1::PacketIn *pkt, const P4RTPacketMetadata &md) const
{
    // A reused packet-in keeps its two entries and their strings.
    if (pkt->metadata_size() != 2) {
        pkt->clear_metadata();
        pkt->add_metadata();
        pkt->add_metadata();
    }
    const uint32_t v[2] = {md.InPortId, md.OutPortId};
    for (int i = 0; i < 2; i++) {
        p4::v1::PacketMetadata *m = pkt->mutable_metadata(i);
        m->set_metadata_id(static_cast<uint32_t>(i + 1));
        char d[16];
        auto r = std::to_chars(d, d + sizeof d, v[i]);
        m->set_value(d, static_cast<size_t>(r.ptr - d));
    }
}

}  // namespace p4rt
