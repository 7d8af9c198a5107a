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

void Broker::next_write()
{
    // finish_write calls back here; the loop below already goes on.
    if (in_next_)
        return;
    in_next_ = true;
    while (!cur_.active && !writes_.empty()) {
        cur_ = Current();
        cur_.op = std::move(writes_.front());
        writes_.pop_front();
        auto it = items_.find(cur_.op.path);
        cur_.had_old = it != items_.end();
        if (cur_.had_old)
            cur_.old = it->second;
        if (cur_.op.del && !cur_.had_old) {
            reply_status(cur_.op.client, cur_.op.req, DRAVO_ERR_NOT_FOUND);
            continue;
        }
        cur_.flags = cur_.op.del ? DRAVO_EVENT_DELETE : cur_.had_old ? DRAVO_EVENT_SET : DRAVO_EVENT_CREATE;
        cur_.active = true;
        cur_.deadline = Clock::now() + timeout_;
        std::vector<uint64_t> keys;
        index_.each_level(REG_K_VERIFY, cur_.op.path, [&](size_t, const std::vector<uint64_t> &at) {
            for (uint64_t k : at) {
                const Reg &r = regs_.at(k);
                std::string rel = cur_.op.path.substr(r.root.size());
                if (!(r.mask & cur_.flags))
                    continue;
                bool hit = r.pats.empty();
                for (auto &p : r.pats)
                    hit = hit || matches(*p, rel);
                if (hit)
                    keys.push_back(k);
            }
        });
        std::sort(keys.begin(), keys.end());  // registration order, as a scan gave
        for (uint64_t k : keys) {
            const Reg &r = regs_.at(k);
            std::string rel = cur_.op.path.substr(r.root.size());
            uint32_t breq = next_req_++;
            if (next_req_ == 0)
                next_req_ = 1;
            cur_.waiting[breq] = r.conn;
            cur_.voters.push_back(k);
            Out o(VERIFY_REQ, breq);
            o.u32(r.id);
            o.str(rel);
            o.u32(cur_.flags);
            o.i32(cur_.op.del ? 0 : cur_.op.type);
            o.str(cur_.op.data);
            o.i32(cur_.had_old ? cur_.old.type : 0);
            o.str(cur_.old.data);
            send(r.conn, o);
        }
        if (cur_.waiting.empty() && cur_.active)
            finish_write(true, 0, "");
    }
    in_next_ = false;
}

void Broker::finish_write(bool ok, uint32_t st, const std::string &text)
{
    if (!cur_.active)
        return;
    Done d;
    d.cur = std::move(cur_);
    cur_ = Current();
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
    auto w = cur_.waiting.find(breq);
    if (!cur_.active || w == cur_.waiting.end() || w->second != c->id)
        return;
    cur_.waiting.erase(w);
    if (!accept || st != 0)
        return finish_write(false, st, msg);
    if (cur_.waiting.empty())
        finish_write(true, 0, "");
}

}  // namespace dravod
