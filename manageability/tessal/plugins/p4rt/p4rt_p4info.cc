#include "p4rt_p4info.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "p4rt_cgo.h"
#include "p4rt_fmt.h"

namespace p4rt {

const char kAclTable[] = "ingress.acl_wbb_ingress.acl_wbb_ingress_table";
const char kAclCopy[] = "ingress.acl_wbb_ingress.acl_wbb_ingress_copy";
const char kAclTrap[] = "ingress.acl_wbb_ingress.acl_wbb_ingress_trap";

p4::v1::Error MakeError(grpc::StatusCode code, const std::string &msg)
{
    p4::v1::Error e;
    e.set_canonical_code(static_cast<int32_t>(code));
    e.set_message(msg);
    return e;
}

bool SerializeDeterministic(const google::protobuf::Message &m, std::string *out)
{
    out->clear();
    google::protobuf::io::StringOutputStream sos(out);
    google::protobuf::io::CodedOutputStream cos(&sos);
    cos.SetSerializationDeterministic(true);
    if (!m.SerializeToCodedStream(&cos))
        return false;
    cos.Trim();
    return !cos.HadError();
}

namespace {

grpc::Status internal(const std::string &m) { return grpc::Status(grpc::StatusCode::INTERNAL, m); }

}  // namespace

grpc::Status ParseMatchField(const cfg::MatchField *m, P4RTMatchField *out)
{
    if (!m)
        return internal("Nil MatchField");
    if (m->id() == 0)
        return internal("Matchfield Id 0");
    if (m->name().empty())
        return internal("Matchfield Name Empty");
    out->MatchField = m;
    return grpc::Status::OK;
}

grpc::Status ParseActionRef(const cfg::ActionRef *a, P4RTActionRef *out)
{
    if (!a)
        return internal("Nil ActionRef");
    if (a->id() == 0)
        return internal("ActionRef Id 0");
    out->ActionRef = a;
    return grpc::Status::OK;
}

grpc::Status ParseTable(const cfg::Table *t, P4RTTable *out)
{
    if (!t)
        return internal("Nil Table");
    if (!t->has_preamble())
        return internal("Nil Preamble");
    if (t->preamble().id() == 0)
        return internal("Table Id 0");
    if (t->preamble().name().empty())
        return internal("Table Name Empty");
    out->Table = t;
    for (int i = 0; i < t->match_fields_size(); i++) {
        P4RTMatchField mf;
        grpc::Status st = ParseMatchField(&t->match_fields(i), &mf);
        if (!st.ok()) {
            p4rtDebug("Error parsing matchField %d", i);
            return st;
        }
        if (out->MatchFields.count(mf.GetId())) {
            p4rtDebug("MatchField Id %u exists for index %d", mf.GetId(), i);
            return internal("MatchField Id Already Exists");
        }
        out->MatchFields[mf.GetId()] = mf;
    }
    for (int i = 0; i < t->action_refs_size(); i++) {
        P4RTActionRef ar;
        grpc::Status st = ParseActionRef(&t->action_refs(i), &ar);
        if (!st.ok()) {
            p4rtDebug("Error parsing actionRef %d", i);
            return st;
        }
        if (out->ActionRefs.count(ar.GetId())) {
            p4rtDebug("ActionRef Id %u exists for index %d", ar.GetId(), i);
            return internal("ActionRef Id Already Exists");
        }
        out->ActionRefs[ar.GetId()] = ar;
    }
    return grpc::Status::OK;
}

grpc::Status ParseParam(const cfg::Action::Param *p, P4RTParam *out)
{
    if (!p)
        return internal("Nil Param");
    if (p->id() == 0)
        return internal("Param Id 0");
    if (p->name().empty())
        return internal("Param Name Empty");
    out->Param = p;
    return grpc::Status::OK;
}

grpc::Status ParseAction(const cfg::Action *a, P4RTAction *out)
{
    if (!a)
        return internal("Nil Action");
    if (!a->has_preamble())
        return internal("Nil Preamble");
    if (a->preamble().id() == 0)
        return internal("Action Id 0");
    if (a->preamble().name().empty())
        return internal("Action Name Empty");
    out->Action = a;
    for (int i = 0; i < a->params_size(); i++) {
        P4RTParam p;
        grpc::Status st = ParseParam(&a->params(i), &p);
        if (!st.ok()) {
            p4rtDebug("Error parsing param %d", i);
            return st;
        }
        if (out->Params.count(p.GetId())) {
            p4rtDebug("Params Id %u exists for index %d", p.GetId(), i);
            return internal("Params Id Already Exists");
        }
        out->Params[p.GetId()] = p;
    }
    return grpc::Status::OK;
}

grpc::Status ParsePktMetadata(const cfg::ControllerPacketMetadata::Metadata *m, P4RTPktMetadata *out)
{
    if (!m)
        return internal("Nil PacketMetadata");
    if (m->id() == 0)
        return internal("PacketMetadata Id 0");
    if (m->name().empty())
        return internal("PacketMetadata Name Empty");
    out->Metadata = m;
    return grpc::Status::OK;
}

grpc::Status ParsePacketMetadata(const cfg::ControllerPacketMetadata *c, P4RTContPktMetadata *out)
{
    if (!c)
        return internal("Nil ControllerPacketMetadata");
    if (!c->has_preamble())
        return internal("Nil Preamble");
    if (c->preamble().id() == 0)
        return internal("ControllerPacketMetadata Id 0");
    if (c->preamble().name().empty())
        return internal("ControllerPacketMetadata Name Empty");
    out->ContPktMetadata = c;
    for (int i = 0; i < c->metadata_size(); i++) {
        P4RTPktMetadata m;
        grpc::Status st = ParsePktMetadata(&c->metadata(i), &m);
        if (!st.ok()) {
            p4rtDebug("Error parsing PktMetadata %d", i);
            return st;
        }
        if (out->Metadata.count(m.GetId())) {
            p4rtDebug("PktMetadata Id %u exists for index %d", m.GetId(), i);
            return internal("PktMetadata Id Already Exists");
        }
        out->Metadata[m.GetId()] = m;
    }
    return grpc::Status::OK;
}

namespace {

// One metadata that packet I/O needs in a description: its name, the
// error and the debug line when it is named otherwise.
struct NeededMetadata {
    const char *name, *error, *debug;
};
const NeededMetadata kPacketOut[2] = {
    {"egress_port", "Expecting egress_port Metadata", "Metadata egress_port does not exist"},
    {"submit_to_ingress", "Expecting submit_to_ingress Metadata", "Metadata submit_to_ingress does not exist"}};
const NeededMetadata kPacketIn[2] = {
    {"ingress_port", "Expecting ingress_port Metadata", "Metadata ingress_port does not exist"},
    {"target_egress_port", "Expecting target_egress_port Metadata", "Metadata target_egress_port does not exist"}};

// The named metadata 1 and 2 that packet I/O needs in a description.
grpc::Status checkPacketNames(const P4RTContPktMetadata &c, const NeededMetadata (&need)[2])
{
    for (uint32_t id = 1; id <= 2; id++) {
        auto it = c.Metadata.find(id);
        if (it == c.Metadata.end()) {
            p4rtDebug("Metadata %u does not exist", id);
            return internal(fmt("Expecting Metadata %u in P4Info", id));
        }
        if (it->second.GetName() != need[id - 1].name) {
            p4rtDebug("%s", need[id - 1].debug);
            return internal(need[id - 1].error);
        }
    }
    return grpc::Status::OK;
}

}  // namespace

grpc::Status P4RTP4Info::ParseP4Info()
{
    for (int i = 0; i < P4info.tables_size(); i++) {
        P4RTTable t;
        grpc::Status st = ParseTable(&P4info.tables(i), &t);
        if (!st.ok()) {
            p4rtDebug("Error parsing table %d", i);
            return st;
        }
        if (Tables.count(t.GetId())) {
            p4rtDebug("Table Id %u exists for index %d", t.GetId(), i);
            return internal("Table Id Already Exists");
        }
        Tables[t.GetId()] = std::move(t);
    }
    for (int i = 0; i < P4info.actions_size(); i++) {
        P4RTAction a;
        grpc::Status st = ParseAction(&P4info.actions(i), &a);
        if (!st.ok()) {
            p4rtDebug("Error parsing action %d", i);
            return st;
        }
        if (Actions.count(a.GetId())) {
            p4rtDebug("Action Id %u exists for index %d", a.GetId(), i);
            return internal("Action Id Already Exists");
        }
        Actions[a.GetId()] = std::move(a);
    }
    // An entry may only name actions its table lists, so a listed action
    // the P4Info does not define would let a write reach the library with
    // an action nobody described.
    for (const auto &[tid, t] : Tables)
        for (const auto &[aid, ar] : t.ActionRefs)
            if (!Actions.count(aid)) {
                p4rtDebug("ActionRef Id %u of Table Id %u is not an action", aid, tid);
                return internal("ActionRef Id Not Found");
            }
    for (int i = 0; i < P4info.controller_packet_metadata_size(); i++) {
        P4RTContPktMetadata c;
        grpc::Status st = ParsePacketMetadata(&P4info.controller_packet_metadata(i), &c);
        if (!st.ok()) {
            p4rtDebug("Error parsing Controller Pkt Metadata %d", i);
            return st;
        }
        if (ContPktMeta.count(c.GetId())) {
            p4rtDebug("ContPktMeta Id %u exists for index %d", c.GetId(), i);
            return internal("ContPktMeta Id Already Exists");
        }
        uint32_t id = c.GetId();
        const P4RTContPktMetadata &in = ContPktMeta[id] = std::move(c);
        if (in.GetName() == "packet_out") {
            st = checkPacketNames(in, kPacketOut);
            if (!st.ok())
                return st;
            PktOutMetaLen = 2;
            PktOutId = id;
            p4rtDebug("Extracted PktOutMetaLen %d", PktOutMetaLen);
        } else if (in.GetName() == "packet_in") {
            st = checkPacketNames(in, kPacketIn);
            if (!st.ok())
                return st;
            PktInMetaLen = 2;
            PktInId = id;
            p4rtDebug("Extracted PktInMetaLen %d", PktInMetaLen);
        }
    }
    return grpc::Status::OK;
}

bool FitBytestring(const std::string &in, int width, std::string *out)
{
    if (width <= 0)
        return false;
    size_t need = (static_cast<size_t>(width) + 7) / 8;
    size_t first = 0;
    while (first < in.size() && in.size() - first > need && in[first] == 0)
        first++;
    std::string v = in.substr(first);
    if (v.size() > need)
        return false;
    v.insert(0, need - v.size(), '\0');
    unsigned top_bits = static_cast<unsigned>(width % 8);
    if (top_bits != 0 && (static_cast<uint8_t>(v[0]) >> top_bits) != 0)
        return false;
    *out = std::move(v);
    return true;
}

bool P4RTMatchField::ExtractField(const p4::v1::FieldMatch &fm, int32_t width, int type, P4RTMatchFieldValue *out,
                                  p4::v1::Error *err) const
{
    using C = grpc::StatusCode;
    uint32_t fid = fm.field_id();
    if (MatchField->bitwidth() != width) {
        *err = MakeError(C::INTERNAL,
                         fmt("Wrong bitwidth (%d != %d) for MatchField %u", MatchField->bitwidth(), width, fid));
        return false;
    }
    if (Type() != type) {
        *err = MakeError(C::INTERNAL, fmt("Wrong match Type (%d != %d) for MatchField %u", type, Type(), fid));
        return false;
    }
    // Values are fitted to the width: shorter is widened, wider than the
    // field is refused rather than cut.
    auto fit = [&](const std::string &in, std::string *o, const char *text) {
        if (FitBytestring(in, width, o))
            return true;
        *err = MakeError(C::OUT_OF_RANGE, text + std::to_string(fid));
        return false;
    };
    switch (type) {
    case MT_EXACT:
        if (!fm.has_exact()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid match type for FieldMatch %u", fid));
            return false;
        }
        if (fm.exact().value().empty()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid Value for Exact Match %u", fid));
            return false;
        }
        out->Mask.clear();
        return fit(fm.exact().value(), &out->Value, "Invalid Bitwidth for Exact Match ");
    case MT_TERNARY:
        if (!fm.has_ternary()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid match type for FieldMatch %u", fid));
            return false;
        }
        if (fm.ternary().value().empty()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid Value for Ternary Match %u", fid));
            return false;
        }
        if (fm.ternary().mask().empty()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid Mask for Ternary Match %u", fid));
            return false;
        }
        return fit(fm.ternary().value(), &out->Value, "Invalid Bitwidth for Ternary Value Match ") &&
               fit(fm.ternary().mask(), &out->Mask, "Invalid Bitwidth for Ternary Mask Match ");
    case MT_OPTIONAL:
        if (!fm.has_optional()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid match type for FieldMatch %u", fid));
            return false;
        }
        if (fm.optional().value().empty()) {
            *err = MakeError(C::INVALID_ARGUMENT, fmt("Invalid Value for Optional Match %u", fid));
            return false;
        }
        out->Mask.clear();
        return fit(fm.optional().value(), &out->Value, "Invalid Bitwidth for Optional Match ");
    default:
        *err = MakeError(C::UNIMPLEMENTED, fmt("Unsupported MatchField type for %u", GetId()));
        return false;
    }
}

bool ExtractUin32FromSDNString(const std::string &b, uint32_t *out, std::string *err)
{
    if (b.empty()) {
        *err = "Zero Len value";
        return false;
    }
    uint64_t v = 0;
    for (char ch : b) {
        if (ch < '0' || ch > '9') {
            *err = "strconv.ParseUint: parsing \"" + b + "\": invalid syntax";
            return false;
        }
        unsigned d = static_cast<unsigned>(ch - '0');
        if (v > (UINT64_MAX - d) / 10) {
            *err = "strconv.ParseUint: parsing \"" + b + "\": value out of range";
            return false;
        }
        v = v * 10 + d;
    }
    // A port above 32 bits is refused rather than cut to its low half.
    if (v > UINT32_MAX) {
        *err = "port value out of range: " + b;
        return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

bool P4RTGetTableEntryKey(const p4::v1::TableEntry *te, std::string *key, std::string *err)
{
    if (!te) {
        *err = "Expecting table entry";
        return false;
    }
    if (te->match_size() == 0) {
        *err = "Expecting Match Fields";
        return false;
    }
    p4::v1::TableEntry m;
    *m.mutable_match() = te->match();
    std::string bytes;
    if (!SerializeDeterministic(m, &bytes)) {
        *err = "TableEntry Match Marshall";
        return false;
    }
    if (bytes.empty()) {
        *err = "KeyBytes zero";
        return false;
    }
    static const char d[] = "0123456789abcdef";
    key->clear();
    for (unsigned char c : bytes) {
        *key += d[c >> 4];
        *key += d[c & 15];
    }
    return true;
}

uint32_t P4RTP4InfoMgr::Init()
{
    std::lock_guard<std::mutex> g(p4InfoMgr_mu);
    if (p4InfoMap) {
        p4rtTraceError("P4RTP4InfoMgr Already initialized");
        return 7;
    }
    p4rtDebug("P4RTP4InfoMgr Allocating p4InfoMap");
    p4InfoMap = std::make_unique<std::map<uint64_t, std::shared_ptr<P4RTP4Info>>>();
    return 0;
}

void P4RTP4InfoMgr::Cleanup()
{
    std::lock_guard<std::mutex> g(p4InfoMgr_mu);
    p4InfoMap.reset();
}

size_t P4RTP4InfoMgr::Size()
{
    std::lock_guard<std::mutex> g(p4InfoMgr_mu);
    return p4InfoMap ? p4InfoMap->size() : 0;
}

// Seeded 64-bit hash (FNV-1a over the seed and the bytes, then a final mix);
// the seed is drawn once per process. Caller holds p4InfoMgr_mu.
uint64_t P4RTP4InfoMgr::hash(const std::string &bytes)
{
    if (!seeded_) {
        if (getrandom(&seed_, sizeof seed_, 0) != static_cast<ssize_t>(sizeof seed_))
            seed_ = 0x9e3779b97f4a7c15ULL ^ static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this));
        seeded_ = true;
    }
    uint64_t h = 0xcbf29ce484222325ULL ^ seed_;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

grpc::Status P4RTP4InfoMgr::P4RTP4InfoCreate(const cfg::P4Info *p4info, std::shared_ptr<P4RTP4Info> *out)
{
    if (!p4info)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "Nil P4Info");
    std::string bytes;
    if (!SerializeDeterministic(*p4info, &bytes))
        return internal("Could not Marshall P4Info");
    std::lock_guard<std::mutex> g(p4InfoMgr_mu);
    uint64_t key = hash(bytes);
    if (!p4InfoMap)
        return internal("P4RTP4InfoMgr not initialized");
    auto it = p4InfoMap->find(key);
    if (it != p4InfoMap->end()) {
        if (it->second->P4infoBytes != bytes)
            return internal("P4Info Hash Collision");
        it->second->RefCnt++;
        *out = it->second;
        return grpc::Status::OK;
    }
    p4rtDebug("Creating P4RTP4Info hashvalue:%llu", static_cast<unsigned long long>(key));
    auto p = std::make_shared<P4RTP4Info>();
    p->HashValue = key;
    p->RefCnt = 1;
    p->P4infoBytes = bytes;
    p->P4info = *p4info;
    grpc::Status st = p->ParseP4Info();
    if (!st.ok()) {
        p4rtDebug("Could not parse P4Info %llu", static_cast<unsigned long long>(key));
        return st;
    }
    (*p4InfoMap)[key] = p;
    *out = p;
    return grpc::Status::OK;
}

void P4RTP4InfoMgr::P4RTP4InfoDelete(const std::shared_ptr<P4RTP4Info> &p)
{
    if (!p)
        return;
    std::lock_guard<std::mutex> g(p4InfoMgr_mu);
    if (!p4InfoMap)
        return;
    auto it = p4InfoMap->find(p->HashValue);
    if (it == p4InfoMap->end())
        return;
    if (it->second->RefCnt < 2)
        p4InfoMap->erase(it);
    else
        it->second->RefCnt--;
}

grpc::Status DeepCloneForwardingPipelineConfig(const p4::v1::ForwardingPipelineConfig *src,
                                               p4::v1::ForwardingPipelineConfig *dst)
{
    if (!src || !dst)
        return internal("nil src or dst");
    std::string bytes;
    if (!SerializeDeterministic(*src, &bytes)) {
        p4rtTraceError("Marshall error: %s", "serialisation failed");
        return internal("Could not Marshall ForwardingPipelineConfig");
    }
    if (!dst->ParseFromString(bytes)) {
        p4rtTraceError("Unmarshall error: %s", "parse failed");
        return internal("Could not Unmarshall ForwardingPipelineConfig");
    }
    return grpc::Status::OK;
}

}  // namespace p4rt
