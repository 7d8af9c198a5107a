// The broker's write path: changes queued one at a time past the
// verifiers of the changed path, their journal records flushed once per
// group, then applies, notifications and the caller's answer.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dravo.h"
#include "dravo_path.h"
#include "dravod_broker.h"

namespace dravod {

void Broker::on_write(Conn *c, uint32_t req, In &in, bool del)
{
    WriteOp op;
    op.client = c->id;
    op.req = req;
    op.del = del;
    bool ok = in.str(&op.path, DRAVO_PATH_MAX + 1);
    if (!del)
        ok = ok && in.i32(&op.type) && in.str(&op.data, DRAVO_VALUE_MAX + 1);
    if (!ok || !in.end())
        return reply_status(c->id, req, DRAVO_ERR_BAD_REQUEST);
    if (!dravo_path::valid_item(op.path))
        return reply_status(c->id, req, DRAVO_ERR_BAD_PATH, "invalid path");
    if (op.data.size() > DRAVO_VALUE_MAX)
        return reply_status(c->id, req, DRAVO_ERR_TOO_BIG, "value too large");
    if (!del && (op.type < 1 || op.type > DRAVO_ITEM_DATATYPE_BAG))
        return reply_status(c->id, req, DRAVO_ERR_WRONG_TYPE, "unknown item type");
    if (!del && op.type == DRAVO_ITEM_DATATYPE_UINT32 && op.data.size() != 4)
        return reply_status(c->id, req, DRAVO_ERR_WRONG_TYPE, "a uint32 item holds 4 bytes");
    if (!del && op.type == DRAVO_ITEM_DATATYPE_INT32 && op.data.size() != 4)
        return reply_status(c->id, req, DRAVO_ERR_WRONG_TYPE, "an int32 item holds 4 bytes");
    if (const Reg *prov = provider_for(op.path, c->node)) {
        if (del)
            return reply_status(c->id, req, DRAVO_ERR_NOT_SERVED, "provider paths cannot be deleted");
        return forward(c, req, prov, EDM_SET, op.path, "", 0, op.type, op.data);
    }
    writes_.push_back(std::move(op));
    next_write();
}

std::vector<uint64_t> Broker::verifiers_of(const std::string &path) const
{
    std::vector<uint64_t> keys;
    index_.each_level(REG_K_VERIFY, path, [&](size_t, const std::vector<uint64_t> &at) {
        for (uint64_t k : at) {
            const Reg &r = regs_.at(k);
            std::string rel = path.substr(r.root.size());
            bool hit = r.pats.empty();
            for (auto &p : r.pats)
                hit = hit || matches(*p, rel);
            if (hit)
                keys.push_back(k);
        }
    });
    std::sort(keys.begin(), keys.end());  // registration order, as a scan gave
    return keys;
}

namespace {
bool meet(const std::vector<uint64_t> &a, const std::vector<uint64_t> &b)
{
    for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] == b[j])
            return true;
        a[i] < b[j] ? i++ : j++;
    }
    return false;
}
}  // namespace

void Broker::next_write()
{
    // finish_write calls back here; the pass below already goes on.
    if (in_next_)
        return;
    in_next_ = true;
    // A change starts unless it shares its path or a verifier with a
    // running change or with one queued before it (which keeps the order of
    // changes that could see each other).
    std::vector<std::string> held_paths;
    std::vector<uint64_t> held_keys;
    for (auto it = writes_.begin(); it != writes_.end();) {
        std::vector<uint64_t> keys = verifiers_of(it->path);
        bool wait = std::find(held_paths.begin(), held_paths.end(), it->path) != held_paths.end() ||
                    meet(keys, held_keys);
        for (auto a = active_.begin(); !wait && a != active_.end(); ++a)
            wait = a->second.op.path == it->path || meet(keys, a->second.keys);
        if (wait) {
            held_paths.push_back(it->path);
            held_keys.insert(held_keys.end(), keys.begin(), keys.end());
            std::sort(held_keys.begin(), held_keys.end());
            ++it;
            continue;
        }
        WriteOp op = std::move(*it);
        it = writes_.erase(it);
        start_write(std::move(op), std::move(keys));
    }
    in_next_ = false;
}

void Broker::start_write(WriteOp &&op, std::vector<uint64_t> &&keys)
{
    uint64_t txn = next_txn_++;
    Current &cur = active_[txn];
    cur.op = std::move(op);
    cur.keys = std::move(keys);
    auto it = items_.find(cur.op.path);
    cur.had_old = it != items_.end();
    if (cur.had_old)
        cur.old = it->second;
    if (cur.op.del && !cur.had_old) {
        reply_status(cur.op.client, cur.op.req, DRAVO_ERR_NOT_FOUND);
        active_.erase(txn);
        return;
    }
    cur.flags = cur.op.del ? DRAVO_EVENT_DELETE : cur.had_old ? DRAVO_EVENT_SET : DRAVO_EVENT_CREATE;
    cur.active = true;
    cur.deadline = Clock::now() + timeout_;
    for (uint64_t k : cur.keys) {
        const Reg &r = regs_.at(k);
        if (!(r.mask & cur.flags))
            continue;
        std::string rel = cur.op.path.substr(r.root.size());
        uint32_t breq = next_req_++;
        if (next_req_ == 0)
            next_req_ = 1;
        cur.waiting[breq] = r.conn;
        vreq_[breq] = txn;
        cur.voters.push_back(k);
        Out o(VERIFY_REQ, breq);
        o.u32(r.id);
        o.str(rel);
        o.u32(cur.flags);
        o.i32(cur.op.del ? 0 : cur.op.type);
        o.str(cur.op.data);
        o.i32(cur.had_old ? cur.old.type : 0);
        o.str(cur.old.data);
        send(r.conn, o);
    }
    if (cur.waiting.empty())
        finish_write(txn, true, 0, "");
}

void Broker::finish_write(uint64_t txn, bool ok, uint32_t st, const std::string &text)
{
    auto at = active_.find(txn);
    if (at == active_.end())
        return;
    Done d;
    d.cur = std::move(at->second);
    active_.erase(at);
    for (auto &w : d.cur.waiting)
        vreq_.erase(w.first);
    d.ok = ok;
    d.st = st;
    d.text = text;
    const WriteOp &op = d.cur.op;
    if (ok) {
        if (op.del)
            items_.erase(op.path);
        else
            items_[op.path] = Value{op.type, op.data};
    }
    if (ok && prefix(op.path, "/cfg/")) {
        // Told once the group's journal flush is done (commit_group).
        if (op.del)
            store_.add_del(op.path);
        else
            store_.add_set(op.path, op.type, op.data);
        group_.push_back(std::move(d));
    } else {
        tell_outcome(d);
    }
    next_write();
}

void Broker::commit_group()
{
    if (group_.empty())
        return;
    std::vector<Done> g;
    g.swap(group_);
    if (!store_.commit()) {
        // Memory and file must agree: undo the group's changes and say so.
        log_line(__func__, "cannot write " + cfg_path_ + ": " + strerror(errno));
        for (auto d = g.rbegin(); d != g.rend(); ++d) {
            if (d->cur.had_old)
                items_[d->cur.op.path] = d->cur.old;
            else
                items_.erase(d->cur.op.path);
            d->ok = false;
            d->st = DRAVO_ERR_PERSIST;
        }
    } else {
        store_.maybe_compact(items_);
    }
    for (auto &d : g)
        tell_outcome(d);
}

void Broker::tell_outcome(Done &d)
{
    const Current &done = d.cur;
    bool ok = d.ok;
    // Verifiers that saw the change hear its outcome: an apply, or an abort.
    for (uint64_t key : done.voters) {
        auto r = regs_.find(key);
        if (r == regs_.end())
            continue;
        Out o(APPLY, 0);
        o.u32(r->second.id);
        o.u8(ok ? 0 : 1);
        o.str(done.op.path.substr(r->second.root.size()));
        o.u32(done.flags);
        o.i32(done.op.del ? 0 : done.op.type);
        o.str(done.op.data);
        o.i32(done.had_old ? done.old.type : 0);
        o.str(done.old.data);
        send(r->second.conn, o);
    }
    if (!ok) {
        reply_status(done.op.client, done.op.req, d.st ? d.st : DRAVO_ERR_REFUSED, d.text);
    } else {
        notify(done.op.path, done.flags, done.op.del ? done.old.type : done.op.type, done.old.data,
               done.op.del ? std::string() : done.op.data);
        reply_status(done.op.client, done.op.req, 0);
    }
}

void Broker::notify(const std::string &path, uint32_t flags, int32_t type, const std::string &old,
                    const std::string &neu)
{
    std::vector<uint64_t> keys;
    index_.each_level(REG_K_NOTIFY, path, [&](size_t, const std::vector<uint64_t> &at) {
        for (uint64_t k : at) {
            const Reg &r = regs_.at(k);
            std::string rel = path.substr(r.root.size());
            uint32_t m = r.mask | ((r.mask & DRAVO_EVENT_SET) ? DRAVO_EVENT_CREATE : 0);
            if ((m & flags) && (r.pats.empty() || matches(*r.pats[0], rel)))
                keys.push_back(k);
        }
    });
    std::sort(keys.begin(), keys.end());
    for (uint64_t k : keys) {
        const Reg &r = regs_.at(k);
        Out o(NOTIFY, 0);
        o.u32(r.id);
        o.str(path.substr(r.root.size()));
        o.u32(flags);
        o.i32(type);
        o.str(old);
        o.str(neu);
        send(r.conn, o);
    }
}

void Broker::on_verify_reply(Conn *c, In &in)
{
    uint32_t breq, st;
    uint8_t accept;
    std::string msg;
    if (!in.u32(&breq) || !in.u32(&st) || !in.u8(&accept) || !in.str(&msg, 4096) || !in.end())
        return;
    auto v = vreq_.find(breq);
    if (v == vreq_.end())
        return;
    uint64_t txn = v->second;
    Current &cur = active_.at(txn);
    auto w = cur.waiting.find(breq);
    if (w == cur.waiting.end() || w->second != c->id)
        return;
    cur.waiting.erase(w);
    vreq_.erase(v);
    if (!accept || st != 0)
        return finish_write(txn, false, st, msg);
    if (cur.waiting.empty())
        finish_write(txn, true, 0, "");
}

}  // namespace dravod
