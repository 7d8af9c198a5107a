// Table entries: translation to the library's ACL record for writes, device
// information and reads, and the read comparison.
#include <cstring>

#include "p4rt_cgo.h"
#include "p4rt_fmt.h"
#include "p4rt_p4info.h"

namespace p4rt {

namespace {

using C = grpc::StatusCode;

struct AclField {
    const char *name;
    int width;
    int type;
};

const AclField kAclFields[] = {
    {"is_ipv4", 1, MT_OPTIONAL}, {"is_ipv6", 1, MT_OPTIONAL}, {"ether_type", 16, MT_TERNARY},
    {"ttl", 8, MT_TERNARY},      {"outer_vlan_id", 12, MT_TERNARY},
};

const AclField *aclField(const std::string &name)
{
    for (const AclField &f : kAclFields)
        if (name == f.name)
            return &f;
    return nullptr;
}

// Fixed ids of read answers.
constexpr uint32_t kReadTableId = 0x02000103;
constexpr uint32_t kReadCopyId = 0x01000107;
constexpr uint32_t kReadTrapId = 0x01000108;

}  // namespace

namespace {

// The entry's match fields into the ACL record; false with *err.
bool writeAclMatches(const P4RTTable &table, const p4::v1::TableEntry *te, p4rt_api_acl_wbb_ingress_s *acl,
                     p4::v1::Error *err)
{
    for (const p4::v1::FieldMatch &fm : te->match()) {
        auto mit = table.MatchFields.find(fm.field_id());
        if (mit == table.MatchFields.end()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Match Field id %u does not exist in P4Info", fm.field_id()));
            return false;
        }
        const std::string &name = mit->second.MatchField->name();
        const AclField *f = aclField(name);
        if (!f) {
            *err = MakeError(C::UNIMPLEMENTED, fmt("Match Field id %u Not implemented", fm.field_id()));
            return false;
        }
        P4RTMatchFieldValue v;
        if (!mit->second.ExtractField(fm, f->width, f->type, &v, err))
            return false;
        const uint8_t *val = reinterpret_cast<const uint8_t *>(v.Value.data());
        const uint8_t *mask = reinterpret_cast<const uint8_t *>(v.Mask.data());
        if (name == "is_ipv4") {
            acl->is_ipv4 = val[0] == 1 ? 1 : 0;
        } else if (name == "is_ipv6") {
            acl->is_ipv6 = val[0] == 1 ? 1 : 0;
        } else if (name == "ether_type") {
            memcpy(acl->ether_type, val, 2);
            memcpy(acl->ether_type_mask, mask, 2);
        } else if (name == "ttl") {
            acl->ttl = val[0];
            acl->ttl_mask = mask[0];
        } else {
            memcpy(acl->outer_vlan_id, val, 2);
            memcpy(acl->outer_vlan_id_mask, mask, 2);
        }
    }
    return true;
}

// The entry's action, allowed in table and known in actions, into ce;
// false with *err.
bool writeTableAction(const P4RTTable &table, const std::map<uint32_t, P4RTAction> &actions,
                      const p4::v1::TableEntry *te, p4rt_api_table_entry_s *ce, p4::v1::Error *err)
{
    if (!te->has_action() || !te->action().has_action()) {
        *err = MakeError(C::UNIMPLEMENTED, "Action Type Missing or Not implemented");
        return false;
    }
    const p4::v1::Action &a = te->action().action();
    if (a.action_id() == 0 && a.params_size() == 0) {
        *err = MakeError(C::INVALID_ARGUMENT, "Table Action nil");
        return false;
    }
    if (!table.ActionRefs.count(a.action_id())) {
        *err = MakeError(C::INVALID_ARGUMENT, fmt("Action id %u not allowed in Table", a.action_id()));
        return false;
    }
    auto ait = actions.find(a.action_id());
    if (ait == actions.end()) {
        *err = MakeError(C::INVALID_ARGUMENT, fmt("Action id %u does not exist in P4Info", a.action_id()));
        return false;
    }
    const std::string &an = ait->second.Action->preamble().name();
    if (an == kAclCopy) {
        ce->action = P4RT_API_TABLE_ENTRY_ACTION_COPY;
    } else if (an == kAclTrap) {
        ce->action = P4RT_API_TABLE_ENTRY_ACTION_TRAP;
    } else {
        *err = MakeError(C::UNIMPLEMENTED, fmt("Action id %u Not implemented", a.action_id()));
        return false;
    }
    return true;
}

}  // namespace

bool P4RTP4Info::writeTableEntryGet(p4rt_api_table_entry_s *ce, const P4RTDeviceInfo &, int type,
                                    const p4::v1::TableEntry *te, p4::v1::Error *err) const
{
    if (!ce) {
        *err = MakeError(C::INVALID_ARGUMENT, "cTable Entry nil");
        return false;
    }
    if (!te) {
        *err = MakeError(C::INVALID_ARGUMENT, "Table Entry nil");
        return false;
    }
    if (type == p4::v1::Update::INSERT) {
        ce->update = P4RT_API_TABLE_ENTRY_INSERT;
    } else if (type == p4::v1::Update::DELETE) {
        ce->update = P4RT_API_TABLE_ENTRY_DELETE;
    } else {
        *err = MakeError(C::UNIMPLEMENTED, "Update Type Not implemented");
        return false;
    }
    auto tit = Tables.find(te->table_id());
    if (tit == Tables.end()) {
        *err = MakeError(C::INVALID_ARGUMENT, fmt("Table id %u does not exist in P4Info", te->table_id()));
        return false;
    }
    const P4RTTable &table = tit->second;
    if (table.Table->preamble().name() != kAclTable) {
        *err = MakeError(C::UNIMPLEMENTED, fmt("Table id %u Not implemented", te->table_id()));
        return false;
    }
    ce->entry_type = P4RT_API_TABLE_ENTRY_ACL_WBB_INGRESS;
    p4rt_api_acl_wbb_ingress_s *acl = p4rt_api_table_entry_get_acl_wbb_ingress(ce);
    if (!acl) {
        *err = MakeError(C::INTERNAL, "cAclWbbIngress Entry nil");
        return false;
    }
    return writeAclMatches(table, te, acl, err) && writeTableAction(table, Actions, te, ce, err);
}

int P4RTP4Info::Write(const P4RTDeviceInfo &dev, const std::vector<const p4::v1::Update *> &updates,
                      std::vector<p4::v1::Error> &errs, grpc::Status *st) const
{
    *st = grpc::Status::OK;
    if (updates.empty()) {
        *st = grpc::Status(C::INVALID_ARGUMENT, "No updates found");
        return -1;
    }
    if (errs.size() != updates.size()) {
        *st = grpc::Status(C::INVALID_ARGUMENT, fmt("Bad list size (%zu/%zu)", updates.size(), errs.size()));
        return -1;
    }
    p4rt_api_table_info_s ti{};
    if (p4rt_api_table_alloc_entries(&ti, static_cast<uint32_t>(updates.size())) != 0) {
        *st = grpc::Status(C::RESOURCE_EXHAUSTED, "Table entries");
        return -1;
    }
    ti.node_id = dev.NodeId;
    ti.npu_id = dev.NpuId;
    for (size_t i = 0; i < updates.size(); i++) {
        p4rt_api_table_entry_s *ce = p4rt_api_table_entry_get_index(&ti, static_cast<uint32_t>(i));
        if (!ce) {
            p4rtTraceError("Not expecting nil cTableEntry(1)");
            p4rt_api_table_free_entries(&ti);
            *st = grpc::Status(C::INTERNAL, "Could not get Table index");
            return -1;
        }
        if (errs[i].canonical_code() != 0) {
            ce->rc = P4RT_RC_MISSING;
            continue;
        }
        const p4::v1::Update *u = updates[i];
        if (!u || !u->has_entity()) {
            errs[i] = MakeError(C::INVALID_ARGUMENT, "Updates Entity nil");
            ce->rc = P4RT_RC_MISSING;
            continue;
        }
        if (!u->entity().has_table_entry()) {
            errs[i] = MakeError(C::UNIMPLEMENTED, "Entity Type Not implemented");
            ce->rc = P4RT_RC_MISSING;
            continue;
        }
        if (!writeTableEntryGet(ce, dev, u->type(), &u->entity().table_entry(), &errs[i]))
            ce->rc = P4RT_RC_MISSING;
    }
    if (p4rt_api_table_write(&ti) != 0) {
        p4rt_api_table_free_entries(&ti);
        *st = grpc::Status(C::INTERNAL, "Failed to program entries");
        return -1;
    }
    int programmed = 0;
    bool all = true;
    for (size_t i = 0; i < updates.size(); i++) {
        if (errs[i].canonical_code() != 0) {
            all = false;
            continue;
        }
        p4rt_api_table_entry_s *ce =
            i < ti.num_entries ? p4rt_api_table_entry_get_index(&ti, static_cast<uint32_t>(i)) : nullptr;
        if (!ce) {
            p4rtTraceError("Not expecting nil cTableEntry(2)");
            errs[i] = MakeError(C::INTERNAL, "Table Index not found");
            all = false;
        } else if (ce->rc != 0 && ce->rc != P4RT_RC_ENTRY_PRESENT) {
            errs[i] = MakeError(C::INTERNAL, "Error Programming Table Entry");
            all = false;
        } else {
            programmed++;
        }
    }
    p4rt_api_table_free_entries(&ti);
    if (!all)
        *st = grpc::Status(C::UNKNOWN, "Check Status Details");
    return programmed;
}

void P4RTP4Info::ConvertToC(const P4RTDeviceInfo &dev, const std::vector<const p4::v1::TableEntry *> &entries,
                            p4rt_api_table_info_s *ti) const
{
    if (entries.empty())
        return;
    if (p4rt_api_table_alloc_entries(ti, static_cast<uint32_t>(entries.size())) != 0) {
        ti->rc = P4RT_RC_NOMEM;
        p4rtTraceString("Could not alloc table entries(%zu) for DeviceId(%llu)", entries.size(),
                        static_cast<unsigned long long>(dev.DeviceId));
        return;
    }
    ti->node_id = dev.NodeId;
    ti->npu_id = dev.NpuId;
    for (size_t i = 0; i < entries.size(); i++) {
        p4rt_api_table_entry_s *ce = p4rt_api_table_entry_get_index(ti, static_cast<uint32_t>(i));
        if (!ce) {
            p4rtTraceError("Not expecting nil cTableEntry while converting");
            ti->rc = P4RT_RC_NOT_FOUND;
            p4rt_api_table_free_entries(ti);
            return;
        }
        p4::v1::Error err;
        if (!writeTableEntryGet(ce, dev, p4::v1::Update::INSERT, entries[i], &err)) {
            p4rtTraceString("Convert TableEntry Error DeviceId(%llu): %s", static_cast<unsigned long long>(dev.DeviceId),
                            err.message().c_str());
            ce->rc = P4RT_RC_MISSING;
        }
    }
}

grpc::Status P4RTP4Info::Read(const P4RTDeviceInfo &dev, const google::protobuf::RepeatedPtrField<p4::v1::Entity> &req,
                              const std::vector<const p4::v1::TableEntry *> &cached, p4::v1::ReadResponse *resp) const
{
    if (req.empty())
        return grpc::Status(C::INVALID_ARGUMENT, "No Entities found");
    if (cached.empty())
        return grpc::Status::OK;
    p4rt_api_table_info_s ti{};
    if (p4rt_api_table_alloc_entries(&ti, static_cast<uint32_t>(cached.size())) != 0)
        return grpc::Status(C::RESOURCE_EXHAUSTED, "Read TableEntries");
    ti.node_id = dev.NodeId;
    ti.npu_id = dev.NpuId;
    unsigned long long did = static_cast<unsigned long long>(dev.DeviceId);
    for (size_t i = 0; i < cached.size(); i++) {
        p4rt_api_table_entry_s *ce = p4rt_api_table_entry_get_index(&ti, static_cast<uint32_t>(i));
        if (!ce) {
            p4rtTraceError("Not expecting nil cTableEntry(4)");
            p4rt_api_table_free_entries(&ti);
            return grpc::Status(C::INTERNAL, "TableEntry Could not get Table index");
        }
        p4::v1::Error err;
        if (!writeTableEntryGet(ce, dev, p4::v1::Update::INSERT, cached[i], &err)) {
            p4rtTraceString("Read TableEntry Error DeviceId(%llu): %s", did, err.message().c_str());
            continue;
        }
        p4::v1::Entity ent;
        int r = ReadEntryMatchAll(dev, req, ce, *cached[i], &ent, &err);
        if (r < 0)
            p4rtTraceString("Read Error DeviceId(%llu): %s", did, err.message().c_str());
        else if (r == 0)
            p4rtDebug("No TableEntry Match Found");
        else
            *resp->add_entities() = std::move(ent);
    }
    p4rt_api_table_free_entries(&ti);
    return grpc::Status::OK;
}

int P4RTP4Info::ReadEntryMatchAll(const P4RTDeviceInfo &dev,
                                  const google::protobuf::RepeatedPtrField<p4::v1::Entity> &req,
                                  const p4rt_api_table_entry_s *ce, const p4::v1::TableEntry &cached,
                                  p4::v1::Entity *out, p4::v1::Error *err) const
{
    if (ce->rc != 0) {
        *err = MakeError(C::INTERNAL, fmt("Skipping entry with rc(%u)", ce->rc));
        return -1;
    }
    for (const p4::v1::Entity &e : req) {
        if (!e.has_table_entry()) {
            p4rtTraceString("Read Error Entity Type Not implemented DeviceId(%llu)",
                            static_cast<unsigned long long>(dev.DeviceId));
            continue;
        }
        int r = ReadEntryMatchOne(dev, e.table_entry(), ce, cached, out, err);
        if (r != 0)
            return r;
    }
    return 0;
}

namespace {

// Whether the cached record ce matches every field the requested entry of
// table names: 1 it does, 0 it does not, -1 an error in *err.
int readEntryMatchFields(const P4RTTable &table, const p4::v1::TableEntry &want, p4rt_api_table_entry_s *cep,
                         p4::v1::Error *err)
{
    const p4rt_api_acl_wbb_ingress_s *acl = p4rt_api_table_entry_get_acl_wbb_ingress(cep);
    if (!acl) {
        p4rtTraceString("p4rt_api_table_entry_get_acl_wbb_ingress returning nil");
        return 0;
    }
    int matched = 0;
    for (const p4::v1::FieldMatch &fm : want.match()) {
        auto mit = table.MatchFields.find(fm.field_id());
        if (mit == table.MatchFields.end()) {
            p4rtDebug("No FieldId (%u) Found for Table %u", fm.field_id(), want.table_id());
            return 0;
        }
        const std::string &name = mit->second.MatchField->name();
        const AclField *f = aclField(name);
        if (!f) {
            *err = MakeError(C::UNIMPLEMENTED, fmt("Match Field id %u Not implemented", fm.field_id()));
            return -1;
        }
        P4RTMatchFieldValue v;
        if (!mit->second.ExtractField(fm, f->width, f->type, &v, err)) {
            p4rtDebug("Error extracting %s", name.c_str());
            return -1;
        }
        const uint8_t *val = reinterpret_cast<const uint8_t *>(v.Value.data());
        const uint8_t *mask = reinterpret_cast<const uint8_t *>(v.Mask.data());
        auto masked2 = [&](const uint8_t *have) {
            return (have[0] & mask[0]) == (mask[0] & val[0]) && (have[1] & mask[1]) == (mask[1] & val[1]);
        };
        bool ok;
        const char *miss;
        if (name == "is_ipv4") {
            ok = (val[0] == 1 && acl->is_ipv4 == 1) || (val[0] == 0 && acl->is_ipv4 == 0);
            miss = "Not matching ipv4";
        } else if (name == "is_ipv6") {
            ok = (val[0] == 1 && acl->is_ipv6 == 1) || (val[0] == 0 && acl->is_ipv6 == 0);
            miss = "Not matching ipv6";
        } else if (name == "ether_type") {
            ok = masked2(acl->ether_type);
            miss = "Not matching ether type";
        } else if (name == "ttl") {
            ok = (acl->ttl & mask[0]) == (mask[0] & val[0]);
            miss = "Not matching ttl";
        } else {
            ok = masked2(acl->outer_vlan_id);
            miss = "Not matching vlan id";
        }
        if (!ok) {
            p4rtDebug("%s", miss);
            return 0;
        }
        matched++;
    }
    p4rtDebug("Matched %d out of %d fields", matched, want.match_size());
    return 1;
}

// The cached record ce as the answer's table entity in *out: 1, or 0 when
// it holds no ACL entry, -1 an error in *err.
int readEntryAnswer(const p4::v1::TableEntry &want, const p4rt_api_table_entry_s *ce, p4rt_api_table_entry_s *cep,
                    const p4::v1::TableEntry &cached, p4::v1::Entity *out, p4::v1::Error *err)
{
    if (ce->entry_type != P4RT_API_TABLE_ENTRY_ACL_WBB_INGRESS) {
        *err = MakeError(C::INTERNAL, fmt("cTableEntry entry type %u Not implemented", ce->entry_type));
        return -1;
    }
    const p4rt_api_acl_wbb_ingress_s *acl = p4rt_api_table_entry_get_acl_wbb_ingress(cep);
    if (!acl) {
        p4rtTraceString("p4rt_api_table_entry_get_acl_wbb_ingress nil");
        return 0;
    }
    uint32_t action_id;
    if (ce->action == P4RT_API_TABLE_ENTRY_ACTION_COPY) {
        action_id = kReadCopyId;
    } else if (ce->action == P4RT_API_TABLE_ENTRY_ACTION_TRAP) {
        action_id = kReadTrapId;
    } else {
        *err = MakeError(C::INTERNAL, fmt("cTableEntry action type %u Not implemented", ce->action));
        return -1;
    }
    p4::v1::TableEntry *te = out->mutable_table_entry();
    te->set_table_id(kReadTableId);
    auto bytes = [](const uint8_t *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); };
    auto optional = [&](uint32_t id) {
        p4::v1::FieldMatch *m = te->add_match();
        m->set_field_id(id);
        m->mutable_optional()->set_value(std::string(1, '\1'));
    };
    auto ternary = [&](uint32_t id, const uint8_t *v, const uint8_t *mk, size_t n) {
        p4::v1::FieldMatch *m = te->add_match();
        m->set_field_id(id);
        m->mutable_ternary()->set_value(bytes(v, n));
        m->mutable_ternary()->set_mask(bytes(mk, n));
    };
    if (acl->is_ipv4 == 1)
        optional(1);
    if (acl->is_ipv6 == 1)
        optional(2);
    if (acl->ether_type[0] != 0 || acl->ether_type[1] != 0)
        ternary(3, acl->ether_type, acl->ether_type_mask, 2);
    if (acl->is_ipv4 == 1 || acl->is_ipv6 == 1)
        ternary(4, &acl->ttl, &acl->ttl_mask, 1);
    if (acl->outer_vlan_id[0] != 0 || acl->outer_vlan_id[1] != 0)
        ternary(5, acl->outer_vlan_id, acl->outer_vlan_id_mask, 2);
    te->mutable_action()->mutable_action()->set_action_id(action_id);
    te->set_priority(cached.priority());
    if (want.has_counter_data())
        te->mutable_counter_data();
    return 1;
}

}  // namespace

int P4RTP4Info::ReadEntryMatchOne(const P4RTDeviceInfo &, const p4::v1::TableEntry &want,
                                  const p4rt_api_table_entry_s *ce, const p4::v1::TableEntry &cached,
                                  p4::v1::Entity *out, p4::v1::Error *err) const
{
    auto *cep = const_cast<p4rt_api_table_entry_s *>(ce);
    bool all = want.table_id() == 0;
    if (!all) {
        auto tit = Tables.find(want.table_id());
        if (tit == Tables.end()) {
            p4rtDebug("No TableId Match Found %u", want.table_id());
            return 0;
        }
        const P4RTTable &table = tit->second;
        if (table.Table->preamble().name() != kAclTable) {
            p4rtDebug("Table %s not supported", table.Table->preamble().name().c_str());
            return 0;
        }
        int m = readEntryMatchFields(table, want, cep, err);
        if (m != 1)
            return m;
    }
    return readEntryAnswer(want, ce, cep, cached, out, err);
}

}  // namespace p4rt
