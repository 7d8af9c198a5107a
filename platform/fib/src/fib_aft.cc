// gRIBI's next hops and groups: the records of the IPv6 RIB's AFT table,
// which its bulk download carries as opaque data of type 18. Both
// families join it; a route through an AFT id is programmed with the
// addresses and interfaces its next hops have there.
#include "fib_consumer.h"
#include "plat_root.h"

namespace fibc {
std::map<aft_ref, slapi_aft::Nh> g_aft_nh;
std::map<aft_ref, slapi_aft::Nhg> g_aft_nhg;
fundle_consumer_t *g_aft = nullptr;
bool g_aft_eod = false;
bool g_aft_wanted = false;
std::set<aft_ref> g_aft_changed;   // since the routes through them were last made again

namespace {
int64_t g_aft_next_try = 0;
std::set<aft_ref> g_aft_seen;  // since the last join, for its end of data

// One buffer of the AFT table's download into the records.
void aft_take(const fundle_data_t &d)
{
    if (!d.len || fib_upd_msg_decode_check(d.payload, d.len) != 0)
        return;
    plat_cursor c;
    cursor_init(&c, d.payload, d.len);
    fib_upd_head_t h;
    fib_upd_msg_decode_head(&c, &h);
    fib_upd_rec_t rec;
    uint32_t table_flags = 0;
    while (fib_upd_msg_decode_next(&c, &rec) == 0) {
        uint32_t tableid, fl;
        if (rec.type == FIB_UPD_REC_TABLE && fib_upd_msg_decode_table(&rec, &tableid, &fl) == 0) {
            table_flags = tableid == slapi_aft::kTable ? fl : 0;
            continue;
        }
        uint32_t type, op, klen, dlen;
        const uint8_t *key, *data;
        if (rec.type != FIB_UPD_REC_OPAQUE ||
            fib_upd_msg_decode_opaque(&rec, &type, &op, &key, &klen, &data, &dlen) != 0 ||
            type != slapi_aft::kOpaqueType)
            continue;
        slapi_aft::Key k;
        if (!slapi_aft::parse_key(key, klen, &k))
            continue;
        aft_ref ref{k.kind, k.vrf_id, k.aft_id};
        g_aft_changed.insert(ref);
        bool ok = false;
        if (op != FIB_UPD_OPAQUE_DELETE) {
            if (k.kind == slapi_aft::kNh) {
                slapi_aft::Nh n;
                if ((ok = slapi_aft::decode(data, dlen, &n)))
                    g_aft_nh[ref] = n;
            } else {
                slapi_aft::Nhg n;
                if ((ok = slapi_aft::decode(data, dlen, &n)))
                    g_aft_nhg[ref] = n;
            }
        }
        if (ok) {
            g_aft_seen.insert(ref);
        } else {
            g_aft_nh.erase(ref);
            g_aft_nhg.erase(ref);
        }
    }
    if (h.gflags & FIB_UPD_GFLAG_EOD)
        g_aft_eod = true;
    // Only the converged table's end of data is the whole table: in a
    // server's start-up its producers are still to send theirs again, and
    // the routes through them stay.
    if ((h.gflags & FIB_UPD_GFLAG_EOD) && (table_flags & FIB_UPD_TABLE_FLAG_CONVERGED)) {
        // Records the new join did not bring again are gone.
        size_t gone = 0;
        auto sweep = [&gone](auto &m) {
            for (auto it = m.begin(); it != m.end();) {
                if (g_aft_seen.count(it->first)) {
                    ++it;
                } else {
                    g_aft_changed.insert(it->first);
                    it = m.erase(it);
                    gone++;
                }
            }
        };
        sweep(g_aft_nh);
        sweep(g_aft_nhg);
        if (gone)
            log_line("%zu gRIBI next hops and groups not sent again removed at end of data", gone);
    }
}
}  // namespace

bool (*fib_aft_test_point)(const char *point) = nullptr;

bool g_aft_defer = false;
std::vector<std::pair<uint32_t, uint32_t>> g_aft_owed;

void aft_close()
{
    fundle_consumer_close(g_aft);
    g_aft = nullptr;
    g_aft_owed.clear();
}

void aft_ack_owed()
{
    for (auto [ug, seq] : g_aft_owed)
        if (g_aft && fundle_consumer_ack(g_aft, ug, seq) != 0) {
            aft_close();
            break;
        }
    g_aft_owed.clear();
}

bool aft_pump(int wait_ms)
{
    if (!g_aft) {
        if (!g_aft_wanted || now_ms() < g_aft_next_try)
            return false;
        uint32_t range[1][2] = {{slapi_aft::kTable, slapi_aft::kTable}};
        g_aft = fundle_consumer_open(3, plat_node_id(), 1, range);
        if (!g_aft) {
            g_aft_next_try = now_ms() + 1000;
            return false;
        }
        g_aft_seen.clear();
    }
    if (fib_aft_test_point && fib_aft_test_point("take"))
        return false;
    static std::vector<uint8_t> buf(FUNDLE_MAX_PACKET);
    bool got = false;
    for (;;) {
        fundle_data_t d;
        int rc = fundle_consumer_recv(g_aft, buf.data(), buf.size(), &d, got ? 0 : wait_ms);
        if (rc == 0)
            return got;
        if (rc >= 0) {
            aft_take(d);
            if (g_aft_defer && g_aft_owed.size() + 1 < FUNDLE_MAX_UNACKED) {
                g_aft_owed.emplace_back(d.ug_id, d.seq);
                got = true;
                continue;
            }
            g_aft_owed.emplace_back(d.ug_id, d.seq);
            aft_ack_owed();
            if (g_aft) {
                got = true;
                continue;
            }
            return got;
        }
        aft_close();
        return got;
    }
}
}  // namespace fibc
