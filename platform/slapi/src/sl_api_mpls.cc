// MPLS of the library stand-in: the client's registration, label blocks and
// incoming-label entries, kept in memory (the RIB holds none of them).
// Requests are answered on the worker thread, in call order.
#include <cstring>
#include <map>
#include <tuple>

#include "sl_api_int.h"

namespace slapi {

namespace {

// Order of ILMs: label entries first, then prefixes by family, VRF, prefix
// and length; E-LSP classes of one key after the plain entry.
using IlmKey = std::tuple<uint32_t, std::string, std::array<uint8_t, 16>, uint32_t, uint32_t, int>;

// Turns the E-LSP class into the last part of the key: 0 for a plain entry, 1 to 8 for EXP 0 to 7,
// 100 for the default path. The offset of 1 keeps EXP 0 apart from a plain entry. If both flags
// are set, EXP wins.
int cos_of(const sl_api_ilm_s &i)
{
    return i.has_exp ? 1 + i.exp : i.has_default ? 100 : 0;
}

// Two ILMs are the same entry when their keys are equal, so whatever is left out here cannot tell
// entries apart: paths never count, and a label entry ignores its VRF and prefix.
IlmKey key_of(const sl_api_ilm_s &i)
{
    // Label 100 with EXP 3 gives {1, "", zeros, 0, 100, 4}. The fields a label entry does not use
    // are fixed, so stale values in the object cannot split one label into two entries.
    if (i.type == 1)
        return IlmKey{1, std::string(), {}, 0, i.label, cos_of(i)};
    // An empty VRF name and "default" must build the same key, or an entry added without a name
    // could not be found by its full name.
    return IlmKey{i.type, i.vrf.empty() ? "default" : i.vrf, i.prefix, i.len, 0, cos_of(i)};
}

// All the MPLS state of the one client. Unregistering and purging reset it by assigning a fresh
// Mpls, so the default of each field has to mean "no client"; a field added here is reset with the
// rest.
struct Mpls {
    bool registered = false;
    // Set by the client's end of file and cleared when it registers again; the control command
    // reports it.
    bool eof = false;
    // Seconds to keep the state after the client has left. It stays 0, a purge without delay,
    // until a registration carries a purge timer.
    uint32_t purge = 0;
    uint64_t left = 0;  // the client departure whose purge the state awaits
    std::map<uint32_t, sl_api_label_blk_s> blocks;  // by start label
    std::map<IlmKey, sl_api_ilm_s> ilms;
    uint32_t blk_extra = 0;  // blocks the next add or delete answer holds more (a test's control)
};

Mpls &mpls()
{
    static Mpls m;  // guarded by lib().mu
    return m;
}

// Answers batch through cb on the worker thread once work (mu held) has
// filled it and returned the batch code.
void answer(sl_api_batch_t b, sl_api_batch_cb_t cb, uint64_t ctx, std::function<sl_api_errcode_t()> work)
{
    // The lambda holds the bare batch pointer, so the batch has to stay alive until its callback
    // has run; destroying it earlier leaves the worker with a dangling pointer.
    post([b, cb, ctx, work = std::move(work)] {
        sl_api_errcode_t code;
        {
            std::lock_guard<std::mutex> g(lib().mu);
            code = work();
        }
        // The lock's scope ends before delivery. A callback may well issue the next request, and
        // blk_process and ilm_process take the same mutex, so delivering with it held would
        // deadlock.
        std::vector<Out> outs{Out{cb, b, code, ctx, true}};
        deliver(outs);
    });
}

// Checks made on the caller's thread before anything is queued. A nonzero return here reaches the
// client as the return value of its call, and no callback follows.
sl_api_errcode_t ready_for(sl_api_batch_t b, SlKind k, sl_api_batch_cb_t cb)
{
    if (!is_kind(b, k) || !cb)
        return SL_API_EINVAL;
    if (sl_api_is_server_ready() != 0)
        return SL_API_NOT_AVAILABLE;
    return 0;
}

// Codes of the elements of a processed batch into one batch answer.
template <class T>
sl_api_errcode_t summary(const std::vector<SlSlot<T>> &v)
{
    // An element counts as failed when its slot carries an error, when it has no object, or when
    // the object's own result is nonzero. An empty batch gives 0.
    for (auto &s : v)
        if (s.err || !s.obj || s.obj->result)
            return SL_API_SOME_ERR;
    return 0;
}

// ---- label blocks

sl_api_errcode_t blk_check(const sl_api_label_blk_s &b)
{
    // Size 0 has to be refused here: blk_add_locked relies on a size of at least 1 to notice a
    // second block with the same start.
    if (b.size == 0 || b.size > SL_API_MPLS_MAX_LABELS_PER_BLOCK)
        return SL_API_LABEL_BLK_INVALID_BLOCK_SIZE;
    // The sum is taken in 64 bits because a start near the top of the 32-bit range would wrap to a
    // small number and pass. The end is exclusive, so a block may finish exactly at the table
    // size.
    if (b.start < SL_API_MPLS_MIN_LABEL || uint64_t(b.start) + b.size > SL_API_MPLS_LABEL_TABLE_SIZE)
        return SL_API_LABEL_BLK_INVALID_START_LABEL;
    if (b.ctx != 1 && b.ctx != 2)
        return SL_API_LABEL_BLK_TYPE_INVALID;
    return 0;
}

// Stores a copy of b under its start label if it is valid and overlaps nothing held. A block
// identical to a held one is refused as well, so adding is not idempotent. The caller holds mu.
sl_api_errcode_t blk_add_locked(const sl_api_label_blk_s &b)
{
    if (sl_api_errcode_t e = blk_check(b))
        return e;
    auto &blocks = mpls().blocks;
    // Blocks never overlap: the one starting at or after b, and the one
    // before it, must lie clear of it.
    auto after = blocks.lower_bound(b.start);
    // With 17000 held, a new block from 16500 of size 600 would end at 17100, past 17000, and is
    // refused; of size 500 it ends exactly at 17000 and fits. An equal start is caught here too.
    if (after != blocks.end() && after->first < uint64_t(b.start) + b.size)
        return SL_API_LABEL_BLK_EEXIST;
    if (after != blocks.begin()) {
        auto before = std::prev(after);
        // With 16000 of size 1000 held, its end is 17000: a new block from 16500 is refused and
        // one from 17000 is accepted. Looking at one neighbour on each side is enough because the
        // held blocks are already disjoint.
        if (uint64_t(before->first) + before->second.size > b.start)
            return SL_API_LABEL_BLK_EEXIST;
    }
    sl_api_label_blk_s kept = b;
    // The held copy starts with a clean result, so later reads do not return a code left in the
    // client's object.
    kept.result = 0;
    blocks.emplace(b.start, kept);
    return 0;
}

sl_api_errcode_t blk_delete_locked(const sl_api_label_blk_s &b)
{
    auto &blocks = mpls().blocks;
    auto it = blocks.find(b.start);
    // The whole block has to be named: start and size must match exactly, and part of a block
    // cannot be released. A ctx of 0 matches a block of either type.
    if (it == blocks.end() || it->second.size != b.size || (b.ctx && it->second.ctx != b.ctx))
        return SL_API_LABEL_BLK_LSD_LABEL_BLK_NOT_FOUND;
    blocks.erase(it);
    return 0;
}

// ---- incoming labels

bool host_bits(const sl_api_ilm_s &i)
{
    uint32_t bytes = i.type == 2 ? 4 : 16;
    for (uint32_t bit = i.len; bit < bytes * 8; bit++)
        if (i.prefix[bit / 8] & (0x80 >> (bit % 8)))
            return true;
    return false;
}

// Validates one path of an ILM. The parameter p must be a reference into ilm.paths, not a copy,
// because the search for repeated IDs recognises the path itself by its address.
sl_api_errcode_t path_check(const sl_api_ilm_s &ilm, const sl_api_nhlfe_s &p)
{
    if (p.action == 0)
        return SL_API_NHLFE_LABEL_ACTION_MISSING;
    if (p.action > 6)
        return SL_API_NHLFE_LABEL_ACTION_INVALID;
    // Swap and push send the packet on with labels: they need a next hop
    // and at least one label; pop-and-forward needs the next hop only.
    bool forwards = p.action == 1 || p.action == 2 || p.action == 6;
    // Either an address or an interface name is enough as a next hop; an afi of 0 means that no
    // address was set.
    if (forwards && p.afi == 0 && !p.has_intf)
        return SL_API_NHLFE_NEXT_HOP_MISSING;
    if ((p.action == 1 || p.action == 6) && p.labels.empty())
        return SL_API_NHLFE_INVALID_LABEL_COUNT;
    // Path ID 0 stands for "no ID", so several paths may share it. Other IDs must be unique within
    // the ILM; with IDs 5, 0, 0, 5 the check already fails on the first path.
    for (auto &q : ilm.paths)
        if (&q != &p && q.path_id == p.path_id && p.path_id != 0)
            return SL_API_NHLFE_PRIMARY_ID_REPEATED;
    return 0;
}

// Checks the key first and then, for add and update, the paths. A delete passes need_paths as
// false, so an ILM built with no paths can serve as the key to delete. The first error found is
// returned.
sl_api_errcode_t ilm_check(const sl_api_ilm_s &i, bool need_paths, uint32_t op)
{
    // Type 0 means that neither a label nor a prefix was set, so there is no key to work with.
    if (i.type == 0)
        return SL_API_ILM_INVALID_LABEL;
    // Labels 0 to 15 are reserved by the MPLS standards and cannot be programmed as incoming
    // labels.
    if (i.type == 1 && (i.label < 16 || i.label >= SL_API_MPLS_LABEL_TABLE_SIZE))
        return SL_API_ILM_INVALID_LABEL;
    if (i.type != 1 && host_bits(i))
        return SL_API_ILM_HOST_BITS_SET;
    if (need_paths && i.paths.empty())
        return op == 1 ? SL_API_ILM_ADD_NO_PATHS : SL_API_ILM_UPDATE_NO_PATHS;
    if (need_paths)
        for (auto &p : i.paths)
            if (sl_api_errcode_t e = path_check(i, p))
                return e;
    return 0;
}

// op 1 add, 2 update, 3 delete (mu held).
sl_api_errcode_t ilm_apply_locked(const sl_api_ilm_s &i, uint32_t op)
{
    // Nothing is changed before the element has passed its checks, so a refused element leaves a
    // held entry as it was.
    if (sl_api_errcode_t e = ilm_check(i, op != 3, op))
        return e;
    auto &ilms = mpls().ilms;
    IlmKey k = key_of(i);
    auto it = ilms.find(k);
    if (op == 3) {
        // Deleting an entry that is not held is an error, not a silent success.
        if (it == ilms.end())
            return SL_API_ILM_DELETE_FAILED;
        ilms.erase(it);
        return 0;
    }
    // Only add minds an existing entry. Update replaces the held entry as a whole, without merging
    // paths, and creates it if there is none.
    if (op == 1 && it != ilms.end())
        return SL_API_ILM_EEXIST;
    sl_api_ilm_s kept = i;
    kept.result = 0;
    // The key already treats an empty name as "default"; the held copy is given the name too, so
    // that an entry read back shows its VRF. The client's own object is left unchanged.
    if (kept.type != 1 && kept.vrf.empty())
        kept.vrf = "default";
    ilms[k] = std::move(kept);
    return 0;
}

sl_api_errcode_t ilm_process(sl_api_batch_t batch, uint32_t op, sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::Ilm, cb))
        return e;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        // The flag is set on the worker when the registration is processed, not when the register
        // call returns. A client therefore has to wait for that answer before it sends entries, or
        // they may be refused here.
        if (!mpls().registered)
            return SL_API_RPC_MPLS_NOT_REGISTERED;
    }
    answer(batch, cb, ctx, [batch, op] {
        // Elements are applied in slot order and independently: a failure neither stops the rest
        // nor undoes earlier ones. Two adds of one key in a batch give 0 for the first and
        // SL_API_ILM_EEXIST for the second. A slot that came with an error is not applied and just
        // passes that error on.
        for (auto &s : batch->ilms)
            if (s.obj)
                s.obj->result = s.err ? s.err : ilm_apply_locked(*s.obj, op);
        return summary(batch->ilms);
    });
    return 0;
}

sl_api_errcode_t blk_process(sl_api_batch_t batch, bool add, sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::LabelBlk, cb))
        return e;
    {
        std::lock_guard<std::mutex> g(lib().mu);
        if (!mpls().registered)
            return SL_API_RPC_MPLS_NOT_REGISTERED;
    }
    answer(batch, cb, ctx, [batch, add] {
        // Blocks see the effect of the blocks before them in the batch, so a batch that adds two
        // overlapping blocks keeps the first and reports the second as existing.
        for (auto &s : batch->blks)
            if (s.obj)
                s.obj->result = s.err ? s.err : add ? blk_add_locked(*s.obj) : blk_delete_locked(*s.obj);
        // The code is settled before the extra blocks are appended, so it speaks only of the
        // blocks the client supplied.
        sl_api_errcode_t code = summary(batch->blks);
        // Counts the control value down to 0, so the surplus shows up in a single answer and the
        // next one is normal again. The push skips the capacity check of
        // sl_api_label_blk_batch_set_blk on purpose of exceeding what was given.
        for (; mpls().blk_extra; mpls().blk_extra--)
            batch->blks.push_back({std::make_unique<sl_api_label_blk_s>(), 0});
        return code;
    });
    return 0;
}

// Shared path of register (op 1), unregister (op 2) and end of file (op 3). State is examined on
// the worker and not here, so a register followed at once by an end of file works: the second
// request finds the first one done.
sl_api_errcode_t reg_process(sl_api_batch_t batch, int op, sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::MplsReg, cb))
        return e;
    if (batch->mregs.size() != 1)
        return SL_API_EINVAL;
    answer(batch, cb, ctx, [batch, op] {
        SlSlot<sl_api_mpls_reg_s> &s = batch->mregs[0];
        Mpls &m = mpls();
        // An error stored with the message skips the operation and becomes its result.
        sl_api_errcode_t res = s.err;
        if (!res && s.obj) {
            if (op == 1) {
                // A client registering again keeps its state until its
                // end of file.
                m.registered = true;
                m.eof = false;
                // Clearing the pending departure disarms a purge timer that is already running: it
                // finds a different value when it fires and leaves the state alone.
                m.left = 0;
                // Without a purge timer in the message, the value from an earlier registration
                // stays in force.
                if (s.obj->has_purge)
                    m.purge = s.obj->purge;
            } else if (!m.registered) {
                res = op == 2 ? SL_API_MPLS_UNREG_ERR : SL_API_MPLS_EOF_ERR;
            } else if (op == 2) {
                // Drops registration, blocks, labels and purge interval together and at once; the
                // purge interval delays only the case where a client leaves without unregistering.
                m = Mpls();
            } else {
                m.eof = true;
            }
        }
        if (s.obj)
            s.obj->result = res;
        trace("MPLS %s: 0x%x", op == 1 ? "register" : op == 2 ? "unregister" : "end of file", res);
        // With a message present, the batch code is 0 even if the operation failed, and the
        // failure is in the message's result. The client has to read both.
        return s.obj ? 0 : res;
    });
    return 0;
}

}  // namespace

// The client left (mu held): its MPLS registration, label blocks and
// incoming labels go once the registration's purge interval has passed,
// unless a client registers again first.
void mpls_client_left_locked(uint64_t gen)
{
    // Blocks and entries stay in place and registered stays true during the wait, so a client that
    // comes back in time finds its state. The value gen has to be nonzero, because 0 in left means
    // that no departure is pending.
    Mpls &m = mpls();
    // A departure that is already waiting keeps its own timer; a second call neither restarts nor
    // extends it.
    if (!m.registered || m.left)
        return;
    m.left = gen;
    post_after(std::chrono::seconds(m.purge), [gen] {
        std::lock_guard<std::mutex> g(lib().mu);
        Mpls &now = mpls();
        // Tells a stale timer from the current one. If departure 5 was cancelled by a new
        // registration and departure 6 followed, the timer of 5 sees 6 and does nothing, and the
        // state goes when the timer of 6 fires.
        if (now.left != gen)
            return;
        // Has to come before the reset, which would bring both counts to 0.
        trace("purged the MPLS state (%zu blocks, %zu incoming labels): its client left", now.blocks.size(),
              now.ilms.size());
        // The state is cleared before the client is forgotten, so mpls_registered_locked already
        // reads false by the time of the next call.
        now = Mpls();
        forget_client_if_purged_locked();
    });
}

// The caller holds mu. The answer stays true after the client has left, until its purge has run.
bool mpls_registered_locked()
{
    return mpls().registered;
}

// Control command "mpls": with no argument (or "show") the stand-in's MPLS
// tables in one line; "blkextra N": the next label-block add or delete
// answer holds N blocks more than it was given; "path LABEL action|family N":
// every path of the held label entry LABEL reads N, values the daemon never
// sends; "key LABEL default": the held label entry LABEL reads a default
// E-LSP path besides its EXP; "key LABEL opres N": reads of it report the
// operation result N.
std::string mpls_control(std::istream &in)
{
    std::string what;
    in >> what;
    // Held for the whole command, since it reads and edits the tables that the worker uses. Edits
    // change the held entries directly and last until an update replaces the entry or it is
    // removed.
    std::lock_guard<std::mutex> g(lib().mu);
    Mpls &m = mpls();
    if (what.empty() || what == "show")
        return "registered " + std::to_string(m.registered ? 1 : 0) + " eof " + std::to_string(m.eof ? 1 : 0) +
               " purge " + std::to_string(m.purge) + " blocks " + std::to_string(m.blocks.size()) + " ilms " +
               std::to_string(m.ilms.size());
    if (what == "blkextra") {
        uint32_t n = 0;
        if (!(in >> n) || n > 1000)
            return "error: mpls blkextra N (0 to 1000)";
        m.blk_extra = n;
        return "ok";
    }
    std::string field;
    uint32_t label = 0, v = 0;
    if (what == "key") {
        // N is read inside the condition and only for "opres"; "default" takes no number. Any
        // parse failure ends in the usage text before an entry is touched.
        if (!(in >> label >> field) || (field != "default" && field != "opres") || (field == "opres" && !(in >> v)))
            return "error: mpls key LABEL default|opres N";
        size_t n = 0;
        // Scans the whole table because one label can have several entries, one for each E-LSP
        // class, and all of them are to be changed.
        for (auto &[k, ilm] : m.ilms) {
            if (ilm.type != 1 || ilm.label != label)
                continue;
            // Changes the value but not the map key, so the entry keeps its place in the order and
            // is still found under its old class. This is how an entry can show EXP and default
            // together, which the setters refuse.
            if (field == "default")
                ilm.has_default = true;
            else
                ilm.result = v;
            n++;
        }
        return n ? "ok" : "error: no held label entry " + std::to_string(label);
    }
    // Handles an unknown command and a badly formed "path" alike, so a command added to this
    // function has to be dealt with above this line.
    if (what != "path" || !(in >> label >> field >> v) || (field != "action" && field != "family"))
        return "error: mpls [show] | blkextra N | path LABEL action|family N | key LABEL default|opres N";
    size_t n = 0;
    for (auto &[k, ilm] : m.ilms) {
        if (ilm.type != 1 || ilm.label != label)
            continue;
        // Counts changed paths, not entries, so a label entry that has no paths is reported as an
        // error.
        for (auto &p : ilm.paths) {
            (field == "action" ? p.action : p.afi) = v;
            n++;
        }
    }
    return n ? "ok" : "error: no held label entry " + std::to_string(label) + " with paths";
}

}  // namespace slapi

using namespace slapi;

extern "C" {

void sl_api_mpls_err_trace(const char *text, sl_api_errcode_t err)
{
    // The text goes in as an argument and never as the format, so a percent sign in it is printed
    // as it stands. A null text is ignored.
    if (text)
        trace("%s (err 0x%x)", text, err);
}

void sl_api_mpls_evt_trace(const char *text)
{
    if (text)
        trace("%s", text);
}

// ---- registration

sl_api_batch_t sl_api_mpls_reg_msg_batch_ctor(sl_api_errcode_t *err)
{
    return batch_make({SlKind::MplsReg}, 0, err);
}

void sl_api_mpls_reg_msg_batch_dtor(sl_api_batch_t batch)
{
    // The slots own their objects, so messages placed in the batch are freed along with it, and
    // pointers obtained from it are dead afterwards.
    delete batch;
}

sl_api_mpls_reg_t sl_api_mpls_reg_msg_ctor(sl_api_errcode_t *err)
{
    set_err(err, 0);
    return new sl_api_mpls_reg_s();
}

void sl_api_mpls_reg_msg_dtor(sl_api_mpls_reg_t msg)
{
    // Meant for a message that was never handed to a batch; one that was is owned by the batch,
    // and deleting it here would free it twice.
    delete msg;
}

// Only notes the value in the message; it takes effect when a register request with this message
// is processed. An explicit 0 counts as set and replaces an earlier interval.
sl_api_errcode_t sl_api_mpls_reg_msg_set_purge_timer(sl_api_mpls_reg_t msg, uint32_t seconds)
{
    if (!msg)
        return SL_API_EINVAL;
    msg->has_purge = true;
    msg->purge = seconds;
    return 0;
}

sl_api_errcode_t sl_api_mpls_reg_msg_batch_set_msg(sl_api_batch_t batch, sl_api_mpls_reg_t msg, sl_api_errcode_t err)
{
    // A registration batch holds a single message. On this error the caller still owns msg; after
    // success the batch does.
    if (!is_kind(batch, SlKind::MplsReg) || !batch->mregs.empty())
        return SL_API_EINVAL;
    batch->mregs.push_back({std::unique_ptr<sl_api_mpls_reg_s>(msg), err});
    return 0;
}

sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_register(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return reg_process(batch, 1, cb, ctx);
}

sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_unregister(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return reg_process(batch, 2, cb, ctx);
}

sl_api_errcode_t sl_api_mpls_reg_msg_batch_mpls_eof(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return reg_process(batch, 3, cb, ctx);
}

sl_api_mpls_reg_t sl_api_mpls_reg_msg_batch_get_msg(sl_api_batch_t batch, sl_api_errcode_t *err)
{
    if (!is_kind(batch, SlKind::MplsReg) || batch->mregs.empty()) {
        set_err(err, SL_API_EINVAL);
        return nullptr;
    }
    // When the slot has no message, the error it was filled with is passed on instead. The
    // returned pointer is borrowed from the batch and must not be freed.
    set_err(err, batch->mregs[0].obj ? 0 : batch->mregs[0].err);
    return batch->mregs[0].obj.get();
}

sl_api_errcode_t sl_api_mpls_reg_msg_get_op_result(sl_api_mpls_reg_t msg, sl_api_errcode_t *result)
{
    return SL_FIELD_OF(msg, result, result);
}

// ---- limits

#define SL_MPLS_LIMIT(fn, val)                                                                                  \
    sl_api_errcode_t fn(uint32_t *v)                                                                            \
    {                                                                                                           \
        if (!v)                                                                                                 \
            return SL_API_EINVAL;                                                                               \
        if (sl_api_errcode_t e = fault_of(#fn))                                                                 \
            return e;                                                                                           \
        *v = (val);                                                                                             \
        return 0;                                                                                               \
    }
// Each line defines one getter. A null pointer is refused first, then fault_of is asked under the
// function's own name; if it gives an error, that is returned and *v is left unwritten.
SL_MPLS_LIMIT(sl_api_mpls_max_labels_per_block, SL_API_MPLS_MAX_LABELS_PER_BLOCK)
SL_MPLS_LIMIT(sl_api_mpls_max_label_blocks_per_batch, SL_API_MPLS_MAX_BLOCKS_PER_BATCH)
SL_MPLS_LIMIT(sl_api_mpls_min_label, SL_API_MPLS_MIN_LABEL)
SL_MPLS_LIMIT(sl_api_mpls_platform_label_table_size, SL_API_MPLS_LABEL_TABLE_SIZE)
SL_MPLS_LIMIT(sl_api_max_ilms_per_batch, SL_API_MPLS_MAX_ILMS_PER_BATCH)
SL_MPLS_LIMIT(sl_api_max_nhlfe_per_ilm, SL_API_MPLS_MAX_NHLFE_PER_ILM)
#undef SL_MPLS_LIMIT

// ---- statistics

sl_api_batch_t sl_api_mpls_global_stats_batch_ctor(uint32_t, sl_api_errcode_t *err)
{
    return batch_make({SlKind::MplsStats}, 0, err);
}

void sl_api_mpls_global_stats_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_errcode_t sl_api_mpls_get_global_stats(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    // No registration is needed to read the counts, unlike adding or deleting.
    if (sl_api_errcode_t e = ready_for(batch, SlKind::MplsStats, cb))
        return e;
    answer(batch, cb, ctx, [batch] {
        sl_api_mpls_stats_s s;
        s.blk_count = static_cast<uint32_t>(mpls().blocks.size());
        s.ilm_count = static_cast<uint32_t>(mpls().ilms.size());
        // Replaces the previous contents, so a batch that is used again still holds exactly one
        // record.
        batch->mstats.assign(1, s);
        return sl_api_errcode_t(0);
    });
    return 0;
}

sl_api_errcode_t sl_api_mpls_global_stats_batch_get_stats_count(sl_api_batch_t batch, uint32_t *count)
{
    return stats_count(batch, &sl_api_batch_s::mstats, count, SlKind::MplsStats);
}

sl_api_mpls_stats_t sl_api_mpls_global_stats_batch_get_stats(sl_api_batch_t batch, uint32_t idx,
                                                             sl_api_errcode_t *err)
{
    return stats_at(batch, &sl_api_batch_s::mstats, idx, err, SlKind::MplsStats);
}

sl_api_errcode_t sl_api_mpls_global_stats_get_label_blk_count(sl_api_mpls_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, blk_count, count);
}

sl_api_errcode_t sl_api_mpls_global_stats_get_ilm_count(sl_api_mpls_stats_t stats, uint32_t *count)
{
    return SL_FIELD_OF(stats, ilm_count, count);
}

// ---- label blocks

sl_api_batch_t sl_api_label_blk_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make(
        {SlKind::LabelBlk, SL_API_MPLS_MAX_BLOCKS_PER_BATCH, SL_API_RPC_MPLS_LABEL_BLK_TOO_MANY_LABEL_BLKS}, count, err);
}

void sl_api_label_blk_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_label_blk_t sl_api_label_blk_ctor(sl_api_errcode_t *err)
{
    // With a fault reported for this name, no block is created and the caller gets null together
    // with the code.
    if (sl_api_errcode_t e = fault_of("sl_api_label_blk_ctor")) {
        set_err(err, e);
        return nullptr;
    }
    set_err(err, 0);
    return new sl_api_label_blk_s();
}

void sl_api_label_blk_dtor(sl_api_label_blk_t blk)
{
    delete blk;
}

sl_api_errcode_t sl_api_label_blk_set_start_label(sl_api_label_blk_t blk, uint32_t label)
{
    if (!blk)
        return SL_API_EINVAL;
    // Taken as it comes: start, size and type are judged together by blk_check on the worker, and
    // an error appears in the block's result.
    blk->start = label;
    return 0;
}

sl_api_errcode_t sl_api_label_blk_set_block_size(sl_api_label_blk_t blk, uint32_t size)
{
    if (!blk)
        return SL_API_EINVAL;
    blk->size = size;
    return 0;
}

sl_api_errcode_t sl_api_label_blk_set_block_ctx(sl_api_label_blk_t blk, sl_api_label_blk_ctx_t ctx)
{
    if (!blk)
        return SL_API_EINVAL;
    blk->ctx = ctx;
    return 0;
}

sl_api_errcode_t sl_api_label_blk_set_client_name(sl_api_label_blk_t blk, const char *name)
{
    if (!blk || !name)
        return SL_API_EINVAL;
    // The bounded scan reads at most one character beyond the limit, which is enough to tell "too
    // long" without running through an endless text.
    if (strnlen(name, SL_API_MPLS_MAX_CLIENT_NAME + 1) > SL_API_MPLS_MAX_CLIENT_NAME)
        return SL_API_LABEL_BLK_CLIENT_NAME_TOOLONG;
    blk->client = name;
    return 0;
}

sl_api_errcode_t sl_api_label_blk_batch_set_blk(sl_api_batch_t batch, sl_api_label_blk_t blk, sl_api_errcode_t err)
{
    // Once the batch is full the block is refused and stays with the caller; an accepted one
    // belongs to the batch. A null blk is accepted and makes the batch answer SL_API_SOME_ERR when
    // it is added or deleted.
    if (!is_kind(batch, SlKind::LabelBlk) || batch->blks.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->blks.push_back({std::unique_ptr<sl_api_label_blk_s>(blk), err});
    return 0;
}

sl_api_errcode_t sl_api_label_blk_batch_blk_add(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return blk_process(batch, true, cb, ctx);
}

sl_api_errcode_t sl_api_label_blk_batch_blk_delete(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return blk_process(batch, false, cb, ctx);
}

// Reads held blocks in order of start label. The batch is both question and answer: its single
// block names where to begin, and the worker replaces it with the blocks found. Registration is
// not required.
sl_api_errcode_t sl_api_label_blk_batch_blk_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                                sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::LabelBlk, cb))
        return e;
    if (batch->blks.size() != 1 || !batch->blks[0].obj)
        return SL_API_EINVAL;
    // A count of 0, or one above the limit, means as many as a batch may hold.
    if (count == 0 || count > SL_API_MPLS_MAX_BLOCKS_PER_BATCH)
        count = SL_API_MPLS_MAX_BLOCKS_PER_BATCH;
    answer(batch, cb, ctx, [batch, count, get_next] {
        // Has to be read before the clear below, which frees the query block. A pointer the client
        // kept to that block is dead once the request has been processed.
        uint32_t from = batch->blks[0].obj->start;
        auto &blocks = mpls().blocks;
        // With 16000 and 17000 held, a query for 16000 starts at 16000, or at 17000 with get_next.
        // Without get_next a start that is not held is no error: 16500 moves on to 17000.
        auto it = get_next ? blocks.upper_bound(from) : blocks.lower_bound(from);
        batch->blks.clear();
        for (; it != blocks.end() && batch->blks.size() < count; ++it)
            batch->blks.push_back({std::make_unique<sl_api_label_blk_s>(it->second), 0});
        // Set when nothing is left behind the last block returned, even if that block filled the
        // count exactly. Otherwise the client goes on by asking with the last start and get_next.
        batch->eof = it == blocks.end() ? 1 : 0;
        return sl_api_errcode_t(0);
    });
    return 0;
}

sl_api_errcode_t sl_api_label_blk_batch_get_blk_count(sl_api_batch_t batch, uint32_t *count)
{
    return slot_count(batch, SlKind::LabelBlk, &sl_api_batch_s::blks, count);
}

sl_api_label_blk_t sl_api_label_blk_batch_get_blk(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return slot_obj(batch, SlKind::LabelBlk, &sl_api_batch_s::blks, idx, err);
}

sl_api_errcode_t sl_api_label_blk_batch_get_eof(sl_api_batch_t batch, uint8_t *eof)
{
    if (!is_kind(batch, SlKind::LabelBlk) || !eof)
        return SL_API_EINVAL;
    *eof = batch->eof;
    return 0;
}

sl_api_errcode_t sl_api_label_blk_get_op_result(sl_api_label_blk_t blk, sl_api_errcode_t *result)
{
    return op_result(blk, result);
}

sl_api_errcode_t sl_api_label_blk_get_start_label(sl_api_label_blk_t blk, uint32_t *label)
{
    return SL_FIELD_OF(blk, start, label);
}

sl_api_errcode_t sl_api_label_blk_get_block_size(sl_api_label_blk_t blk, uint32_t *size)
{
    return SL_FIELD_OF(blk, size, size);
}

sl_api_errcode_t sl_api_label_blk_get_block_ctx(sl_api_label_blk_t blk, sl_api_label_blk_ctx_t *ctx)
{
    return SL_FIELD_OF(blk, ctx, ctx);
}

sl_api_errcode_t sl_api_label_blk_get_client_name(sl_api_label_blk_t blk, char *buf, uint32_t size)
{
    if (!blk)
        return SL_API_EINVAL;
    // An empty name counts as none, whether it was never set or was set to an empty text.
    if (blk->client.empty())
        return SL_API_LABEL_BLK_NO_CLIENT_NAME;
    return copy_text(blk->client, buf, size);
}

// ---- incoming labels

sl_api_batch_t sl_api_ilm_batch_ctor(uint32_t count, sl_api_errcode_t *err)
{
    return batch_make({SlKind::Ilm, SL_API_MPLS_MAX_ILMS_PER_BATCH, SL_API_RPC_MPLS_ILM_TOO_MANY_ILMS}, count, err);
}

void sl_api_ilm_batch_dtor(sl_api_batch_t batch)
{
    delete batch;
}

sl_api_ilm_t sl_api_ilm_ctor(uint16_t num_paths, sl_api_errcode_t *err)
{
    // The number of paths is fixed at creation, as no setter here changes it. Zero is allowed,
    // which suits an ILM that only names a key for a get or a delete.
    if (num_paths > SL_API_MPLS_MAX_NHLFE_PER_ILM) {
        set_err(err, SL_API_ILM_INVALID_NUM_NHLFE);
        return nullptr;
    }
    set_err(err, 0);
    auto *i = new sl_api_ilm_s();
    i->paths.resize(num_paths);
    return i;
}

void sl_api_ilm_dtor(sl_api_ilm_t ilm)
{
    delete ilm;
}

sl_api_errcode_t sl_api_ilm_set_vrf_name(sl_api_ilm_t ilm, const char *name)
{
    if (!ilm || !name)
        return SL_API_EINVAL;
    if (strnlen(name, kMaxVrfName + 1) > kMaxVrfName)
        return SL_API_ILM_VRF_NAME_TOOLONG;
    ilm->vrf = name;
    return 0;
}

// Common part of the prefix setters; type 2 takes 4 bytes and type 3 takes 16. Setting a prefix
// replaces a label set earlier, because the type decides which fields form the key. Host bits are
// not judged here but by ilm_check when the entry is applied.
static sl_api_errcode_t ilm_set_prefix(sl_api_ilm_t ilm, uint32_t type, const uint8_t *p, uint32_t size, uint32_t len)
{
    if (!ilm || !p)
        return SL_API_EINVAL;
    if (size != (type == 2 ? 4u : 16u))
        return SL_API_ILM_INVALID_PREFIX_SZ;
    if (len > size * 8)
        return SL_API_ILM_INVALID_PREFIX_LEN;
    ilm->type = type;
    // All 16 bytes take part in the key, so the 12 behind an IPv4 prefix have to be zero. Without
    // this, an object that held an IPv6 prefix before would give a key that matches no other.
    ilm->prefix = {};
    memcpy(ilm->prefix.data(), p, size);
    ilm->len = len;
    return 0;
}

sl_api_errcode_t sl_api_ilm_set_ipv4_prefix(sl_api_ilm_t ilm, uint32_t prefix, uint32_t len)
{
    // The first octet is in the top byte of the integer: 0x0A010200 becomes 10, 1, 2, 0. Shifting
    // makes this the same on any byte order, and storing the bytes in this order makes the map
    // sort prefixes numerically.
    uint8_t b[4] = {uint8_t(prefix >> 24), uint8_t(prefix >> 16), uint8_t(prefix >> 8), uint8_t(prefix)};
    return ilm_set_prefix(ilm, 2, b, 4, len);
}

sl_api_errcode_t sl_api_ilm_set_ipv6_prefix(sl_api_ilm_t ilm, const uint8_t *prefix, uint32_t size, uint32_t len)
{
    return ilm_set_prefix(ilm, 3, prefix, size, len);
}

sl_api_errcode_t sl_api_ilm_set_ipv4_prefix_key(sl_api_ilm_t ilm, uint32_t prefix, uint32_t len)
{
    return sl_api_ilm_set_ipv4_prefix(ilm, prefix, len);
}

sl_api_errcode_t sl_api_ilm_set_ipv6_prefix_key(sl_api_ilm_t ilm, const uint8_t *prefix, uint32_t size,
                                                uint32_t len)
{
    return ilm_set_prefix(ilm, 3, prefix, size, len);
}

sl_api_errcode_t sl_api_ilm_set_local_label(sl_api_ilm_t ilm, uint32_t label)
{
    if (!ilm)
        return SL_API_EINVAL;
    // Turns the ILM into a label entry, whatever prefix it had. The range of the label is checked
    // only when the entry is applied.
    ilm->type = 1;
    ilm->label = label;
    return 0;
}

sl_api_errcode_t sl_api_ilm_set_elsp_exp(sl_api_ilm_t ilm, uint8_t exp)
{
    if (!ilm)
        return SL_API_EINVAL;
    // EXP is a 3-bit field in the MPLS label header, hence 0 to 7.
    if (exp > 7)
        return SL_API_ILM_INVALID_ELSP_EXP;
    // An ILM stands for one EXP value or for the default, not both; whichever is set first blocks
    // the other. Setting EXP again just replaces the value.
    if (ilm->has_default)
        return SL_API_ILM_ELSP_EXP_OR_DFLT_ALREADY_SET;
    ilm->has_exp = true;
    ilm->exp = exp;
    return 0;
}

sl_api_errcode_t sl_api_ilm_set_default_elsp_path(sl_api_ilm_t ilm)
{
    if (!ilm)
        return SL_API_EINVAL;
    if (ilm->has_exp)
        return SL_API_ILM_ELSP_EXP_OR_DFLT_ALREADY_SET;
    ilm->has_default = true;
    return 0;
}

sl_api_nhlfe_t sl_api_ilm_get_nhlfe(sl_api_ilm_t ilm, uint16_t idx, sl_api_errcode_t *err)
{
    if (!ilm || idx >= ilm->paths.size()) {
        set_err(err, SL_API_ILM_INVALID_NUM_NHLFE);
        return nullptr;
    }
    set_err(err, 0);
    // Points into the ILM's own vector: the path is edited in place, must not be freed, and lives
    // as long as the ILM does.
    return &ilm->paths[idx];
}

sl_api_errcode_t sl_api_ilm_batch_set_ilm(sl_api_batch_t batch, sl_api_ilm_t ilm, sl_api_errcode_t err)
{
    // As with blocks, ownership passes to the batch only on success.
    if (!is_kind(batch, SlKind::Ilm) || batch->ilms.size() >= batch->capacity)
        return SL_API_EINVAL;
    batch->ilms.push_back({std::unique_ptr<sl_api_ilm_s>(ilm), err});
    return 0;
}

sl_api_errcode_t sl_api_ilm_batch_ilm_add(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return ilm_process(batch, 1, cb, ctx);
}

sl_api_errcode_t sl_api_ilm_batch_ilm_update(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return ilm_process(batch, 2, cb, ctx);
}

sl_api_errcode_t sl_api_ilm_batch_ilm_delete(sl_api_batch_t batch, sl_api_batch_cb_t cb, uint64_t ctx)
{
    return ilm_process(batch, 3, cb, ctx);
}

// Reads held entries in key order with the same scheme as the block get: one query ILM goes in,
// and copies of the entries come back in its place.
sl_api_errcode_t sl_api_ilm_batch_ilm_get(sl_api_batch_t batch, uint32_t count, uint8_t get_next,
                                          sl_api_batch_cb_t cb, uint64_t ctx)
{
    if (sl_api_errcode_t e = ready_for(batch, SlKind::Ilm, cb))
        return e;
    if (batch->ilms.size() != 1 || !batch->ilms[0].obj)
        return SL_API_EINVAL;
    if (count == 0 || count > SL_API_MPLS_MAX_ILMS_PER_BATCH)
        count = SL_API_MPLS_MAX_ILMS_PER_BATCH;
    answer(batch, cb, ctx, [batch, count, get_next] {
        // A copy, because the clear below destroys the query object while its key is still being
        // used by nothing else but this request.
        const sl_api_ilm_s q = *batch->ilms[0].obj;
        auto &ilms = mpls().ilms;
        auto it = ilms.begin();
        // A query without a key starts at the very first entry, which is how a client begins to
        // read the whole table.
        if (q.type != 0) {
            IlmKey k = key_of(q);
            // The E-LSP class is part of the position. With label 100 held plain and with EXP 0,
            // asking for plain 100 with get_next returns the EXP 0 entry, not the next label. To
            // go on reading, the query needs the full key of the last entry, class included.
            it = get_next ? ilms.upper_bound(k) : ilms.lower_bound(k);
        }
        batch->ilms.clear();
        for (; it != ilms.end() && batch->ilms.size() < count; ++it)
            batch->ilms.push_back({std::make_unique<sl_api_ilm_s>(it->second), 0});
        batch->eof = it == ilms.end() ? 1 : 0;
        return sl_api_errcode_t(0);
    });
    return 0;
}

sl_api_errcode_t sl_api_ilm_batch_get_eof(sl_api_batch_t batch, uint8_t *eof)
{
    if (!is_kind(batch, SlKind::Ilm) || !eof)
        return SL_API_EINVAL;
    *eof = batch->eof;
    return 0;
}

sl_api_errcode_t sl_api_ilm_batch_get_ilm_count(sl_api_batch_t batch, uint32_t *count)
{
    return slot_count(batch, SlKind::Ilm, &sl_api_batch_s::ilms, count);
}

sl_api_ilm_t sl_api_ilm_batch_get_ilm(sl_api_batch_t batch, uint32_t idx, sl_api_errcode_t *err)
{
    return slot_obj(batch, SlKind::Ilm, &sl_api_batch_s::ilms, idx, err);
}

sl_api_errcode_t sl_api_ilm_get_op_result(sl_api_ilm_t ilm, sl_api_errcode_t *result)
{
    return op_result(ilm, result);
}

sl_api_errcode_t sl_api_ilm_get_key_type(sl_api_ilm_t ilm, sl_api_ilm_type_t *type)
{
    return SL_FIELD_OF(ilm, type, type);
}

sl_api_errcode_t sl_api_ilm_get_local_label(sl_api_ilm_t ilm, uint32_t *label)
{
    return SL_FIELD_OF(ilm, label, label);
}

sl_api_errcode_t sl_api_ilm_get_default_elsp_path(sl_api_ilm_t ilm)
{
    if (!ilm)
        return SL_API_EINVAL;
    // The return code itself is the answer: 0 means that this is the default path's entry.
    return ilm->has_default ? 0 : SL_API_ILM_NO_DEFAULT_ELSP;
}

sl_api_errcode_t sl_api_ilm_get_elsp_exp(sl_api_ilm_t ilm, uint8_t *exp)
{
    if (!ilm || !exp)
        return SL_API_EINVAL;
    if (!ilm->has_exp)
        return SL_API_ILM_NO_ELSP_EXP;
    *exp = ilm->exp;
    return 0;
}

sl_api_errcode_t sl_api_ilm_get_ipv4_prefix(sl_api_ilm_t ilm, uint32_t *prefix, uint8_t *len)
{
    // The wrong address family is refused, since the bytes of an IPv6 prefix would read as a
    // meaningless IPv4 one.
    if (!ilm || !prefix || !len || ilm->type != 2)
        return SL_API_EINVAL;
    const uint8_t *p = ilm->prefix.data();
    *prefix = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    *len = static_cast<uint8_t>(ilm->len);
    return 0;
}

sl_api_errcode_t sl_api_ilm_get_ipv6_prefix(sl_api_ilm_t ilm, uint8_t *buf, uint32_t size, uint8_t *len)
{
    if (!ilm || !buf || size < 16 || !len || ilm->type != 3)
        return SL_API_EINVAL;
    memcpy(buf, ilm->prefix.data(), 16);
    *len = static_cast<uint8_t>(ilm->len);
    return 0;
}

sl_api_errcode_t sl_api_ilm_get_vrf_name(sl_api_ilm_t ilm, char *buf, uint32_t size)
{
    if (!ilm)
        return SL_API_EINVAL;
    return copy_text(ilm->vrf, buf, size);
}

sl_api_errcode_t sl_api_ilm_get_num_nhlfe(sl_api_ilm_t ilm, uint16_t *n)
{
    if (!ilm || !n)
        return SL_API_EINVAL;
    *n = static_cast<uint16_t>(ilm->paths.size());
    return 0;
}

// ---- paths

sl_api_errcode_t sl_api_nhlfe_set_ipv4_next_hop(sl_api_nhlfe_t p, uint32_t addr)
{
    if (!p)
        return SL_API_EINVAL;
    p->afi = 1;
    // Clears what an earlier IPv6 address may have left behind the four bytes in use.
    p->nh = {};
    p->nh[0] = uint8_t(addr >> 24);
    p->nh[1] = uint8_t(addr >> 16);
    p->nh[2] = uint8_t(addr >> 8);
    p->nh[3] = uint8_t(addr);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_ipv6_next_hop(sl_api_nhlfe_t p, const uint8_t *addr, uint32_t size)
{
    if (!p || !addr)
        return SL_API_EINVAL;
    if (size != 16)
        return SL_API_NHLFE_NH_INVALID_ADDR_SZ;
    p->afi = 2;
    memcpy(p->nh.data(), addr, 16);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_interface_name(sl_api_nhlfe_t p, const char *name)
{
    if (!p || !name)
        return SL_API_EINVAL;
    if (strnlen(name, kMaxIntfName + 1) > kMaxIntfName)
        return SL_API_NHLFE_NH_INTF_NAME_TOOLONG;
    // Kept as a flag of its own, because path_check accepts an interface without an address as
    // next hop.
    p->has_intf = true;
    p->intf = name;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_load_metric(sl_api_nhlfe_t p, uint32_t v)
{
    if (!p)
        return SL_API_EINVAL;
    p->load_metric = v;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_vrf_name(sl_api_nhlfe_t p, const char *name)
{
    if (!p || !name)
        return SL_API_EINVAL;
    if (strnlen(name, kMaxVrfName + 1) > kMaxVrfName)
        return SL_API_NHLFE_VRF_NAME_TOOLONG;
    p->has_vrf = true;
    p->vrf = name;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_label_action(sl_api_nhlfe_t p, sl_api_label_action_t action)
{
    if (!p)
        return SL_API_EINVAL;
    // Not checked here; path_check refuses 0 and anything above 6 when the ILM is added or
    // updated.
    p->action = action;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_path_id(sl_api_nhlfe_t p, uint32_t id)
{
    if (!p)
        return SL_API_EINVAL;
    p->path_id = id;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_protected_bitmap(sl_api_nhlfe_t p, uint64_t bitmap)
{
    if (!p)
        return SL_API_EINVAL;
    p->bitmap = bitmap;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_num_remote_labels(sl_api_nhlfe_t p, uint8_t n)
{
    if (!p)
        return SL_API_EINVAL;
    if (n > SL_API_MPLS_MAX_LABELS_PER_NHLFE)
        return SL_API_NHLFE_INVALID_LABEL_COUNT;
    // Has to come before the labels are set: it fixes how many there are and resets them all to 0,
    // so a second call discards labels already given.
    p->labels.assign(n, 0);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_remote_label(sl_api_nhlfe_t p, uint8_t idx, uint32_t label)
{
    if (!p)
        return SL_API_EINVAL;
    if (idx >= p->labels.size())
        return SL_API_NHLFE_INVALID_LABEL_COUNT;
    // An MPLS label has 20 bits, so 1048575 is the highest value.
    if (label > 0xfffff)
        return SL_API_NHLFE_INVALID_LABEL;
    p->labels[idx] = label;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_num_remote_backup_addr(sl_api_nhlfe_t p, uint8_t n)
{
    if (!p)
        return SL_API_EINVAL;
    if (n > SL_API_MPLS_MAX_REMOTE_PER_NHLFE)
        return SL_API_NHLFE_INVALID_REMOTE_ADDR_COUNT;
    p->raddr.assign(n, {});
    // Runs parallel to raddr, index for index. Both are resized together, which lets the address
    // setters check the index against raddr alone. Family 0 marks an address not filled in yet.
    p->raddr_afi.assign(n, 0);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_ipv4_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint32_t addr)
{
    if (!p)
        return SL_API_EINVAL;
    if (idx >= p->raddr.size())
        return SL_API_NHLFE_INVALID_REMOTE_ADDR_COUNT;
    // Assigns the whole array, so the 12 bytes that are not listed become zero.
    p->raddr[idx] = {uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
    p->raddr_afi[idx] = 1;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_ipv6_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, const uint8_t *addr,
                                                          uint32_t size)
{
    if (!p || !addr)
        return SL_API_EINVAL;
    if (size != 16)
        return SL_API_NHLFE_REMOTE_ADDR_INVALID_SZ;
    if (idx >= p->raddr.size())
        return SL_API_NHLFE_INVALID_REMOTE_ADDR_COUNT;
    memcpy(p->raddr[idx].data(), addr, 16);
    p->raddr_afi[idx] = 2;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_elsp_exp(sl_api_nhlfe_t p, uint8_t exp)
{
    if (!p)
        return SL_API_EINVAL;
    if (exp > 7)
        return SL_API_NHLFE_INVALID_ELSP_EXP;
    p->has_exp = true;
    p->exp = exp;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_default_elsp_path(sl_api_nhlfe_t p)
{
    if (!p)
        return SL_API_EINVAL;
    // The flag stands beside has_exp, and neither of the two path setters looks at the other,
    // unlike those of the ILM.
    p->has_default = true;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_path_priority(sl_api_nhlfe_t p, uint8_t v)
{
    if (!p)
        return SL_API_EINVAL;
    p->priority = v;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_path_setid(sl_api_nhlfe_t p, uint8_t v)
{
    if (!p)
        return SL_API_EINVAL;
    p->setid = v;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_set_path_down(sl_api_nhlfe_t p, uint8_t down)
{
    if (!p)
        return SL_API_EINVAL;
    // Any nonzero value is stored as 1, so a reader gets 0 or 1.
    p->down = down ? 1 : 0;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_afi(sl_api_nhlfe_t p, sl_api_afi_t *afi)
{
    return SL_FIELD_OF(p, afi, afi);
}

sl_api_errcode_t sl_api_nhlfe_get_ipv4_next_hop(sl_api_nhlfe_t p, uint32_t *addr)
{
    // A path without an address, or with an IPv6 one, is refused here, so a client asks for the
    // afi first.
    if (!p || !addr || p->afi != 1)
        return SL_API_EINVAL;
    *addr = uint32_t(p->nh[0]) << 24 | uint32_t(p->nh[1]) << 16 | uint32_t(p->nh[2]) << 8 | p->nh[3];
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_ipv6_next_hop(sl_api_nhlfe_t p, uint8_t *buf, uint32_t size)
{
    if (!p || !buf || size < 16 || p->afi != 2)
        return SL_API_EINVAL;
    memcpy(buf, p->nh.data(), 16);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_interface_name(sl_api_nhlfe_t p, char *buf, uint32_t size)
{
    if (!p)
        return SL_API_EINVAL;
    if (!p->has_intf)
        return SL_API_NHLFE_NO_INTERFACE;
    return copy_text(p->intf, buf, size);
}

sl_api_errcode_t sl_api_nhlfe_get_load_metric(sl_api_nhlfe_t p, uint32_t *v)
{
    return SL_FIELD_OF(p, load_metric, v);
}

sl_api_errcode_t sl_api_nhlfe_get_vrf_name(sl_api_nhlfe_t p, char *buf, uint32_t size)
{
    if (!p)
        return SL_API_EINVAL;
    // Tells "never set" from an empty name, which the setter accepts and which is then copied out
    // as it is.
    if (!p->has_vrf)
        return SL_API_NHLFE_NO_VRF_NAME;
    return copy_text(p->vrf, buf, size);
}

sl_api_errcode_t sl_api_nhlfe_get_label_action(sl_api_nhlfe_t p, sl_api_label_action_t *action)
{
    return SL_FIELD_OF(p, action, action);
}

sl_api_errcode_t sl_api_nhlfe_get_path_id(sl_api_nhlfe_t p, uint16_t *id)
{
    if (!p || !id)
        return SL_API_EINVAL;
    *id = static_cast<uint16_t>(p->path_id);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_protected_bitmap(sl_api_nhlfe_t p, uint64_t *bitmap)
{
    return SL_FIELD_OF(p, bitmap, bitmap);
}

sl_api_errcode_t sl_api_nhlfe_get_num_remote_labels(sl_api_nhlfe_t p, uint8_t *n)
{
    if (!p || !n)
        return SL_API_EINVAL;
    *n = static_cast<uint8_t>(p->labels.size());
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_remote_label(sl_api_nhlfe_t p, uint8_t idx, uint32_t *label)
{
    if (!p || !label || idx >= p->labels.size())
        return SL_API_EINVAL;
    *label = p->labels[idx];
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_num_remote_backup_addr(sl_api_nhlfe_t p, uint8_t *n)
{
    if (!p || !n)
        return SL_API_EINVAL;
    *n = static_cast<uint8_t>(p->raddr.size());
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_ipv4_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint32_t *addr)
{
    if (!p || !addr || idx >= p->raddr.size())
        return SL_API_EINVAL;
    const auto &a = p->raddr[idx];
    *addr = uint32_t(a[0]) << 24 | uint32_t(a[1]) << 16 | uint32_t(a[2]) << 8 | a[3];
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_ipv6_remote_backup_addr(sl_api_nhlfe_t p, uint8_t idx, uint8_t *buf,
                                                          uint32_t size)
{
    if (!p || !buf || size < 16 || idx >= p->raddr.size())
        return SL_API_EINVAL;
    memcpy(buf, p->raddr[idx].data(), 16);
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_default_elsp_path(sl_api_nhlfe_t p)
{
    if (!p)
        return SL_API_EINVAL;
    return p->has_default ? 0 : SL_API_NHLFE_NO_DEFAULT_ELSP;
}

sl_api_errcode_t sl_api_nhlfe_get_elsp_exp(sl_api_nhlfe_t p, uint8_t *exp)
{
    if (!p || !exp)
        return SL_API_EINVAL;
    // A missing EXP has a code of its own, because 0 is a valid EXP value and could not signal
    // that none was set.
    if (!p->has_exp)
        return SL_API_NHLFE_NO_ELSP_EXP;
    *exp = p->exp;
    return 0;
}

sl_api_errcode_t sl_api_nhlfe_get_path_priority(sl_api_nhlfe_t p, uint8_t *v)
{
    return SL_FIELD_OF(p, priority, v);
}

sl_api_errcode_t sl_api_nhlfe_get_path_setid(sl_api_nhlfe_t p, uint32_t *v)
{
    return SL_FIELD_OF(p, setid, v);
}

sl_api_errcode_t sl_api_nhlfe_get_path_down(sl_api_nhlfe_t p, uint8_t *down)
{
    return SL_FIELD_OF(p, down, down);
}

}  // extern "C"
