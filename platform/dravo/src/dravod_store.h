// The broker's configuration on disk: a snapshot of every "/cfg/" item and
// an append-only journal of the changes made since, each record with its
// checksum. The journal file is written with zeros ahead of its records,
// so a flush of a record lands in blocks the file already has and does not
// change its size; its records end where their framing ends, not at the
// file's end. Commits append and flush once for a group of changes; the
// snapshot is rewritten (and the journal emptied) only when the journal has
// grown past the snapshot's size. A second copy of the snapshot is the last
// good copy that a damaged snapshot falls back to.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dravod {

struct Value {
    int32_t type = 0;
    std::string data;
};

using Items = std::map<std::string, Value>;
// Paths whose stored value differs from memory's (nullopt: not stored), for
// a snapshot of what was answered stored while later changes wait.
using Overlay = std::map<std::string, std::optional<Value>>;

class CfgStore {
public:
    ~CfgStore();
    // Loads the configuration under `path` (the snapshot's name) into
    // items: snapshot, or its last good copy when damaged, then the
    // journal. Removes temporary files left by a kill. Damage is logged and
    // the damaged file set aside as "<name>.bad". False when the folder
    // cannot be written (commits then fail).
    bool open(const std::string &path, Items *items);
    // Queues a change for the next commit.
    void add_set(const std::string &path, int32_t type, const std::string &data);
    void add_del(const std::string &path);
    // Changes added between these two form one journal record: replayed
    // whole or, when cut short by a crash, not at all.
    void begin_batch();
    void end_batch();
    bool dirty() const { return !pending_.empty(); }
    // Forgets the queued changes.
    void drop_pending() { pending_.clear(); }
    // Appends the queued changes and flushes them; false (errno set, the
    // changes not kept) when the disk refused.
    bool commit();
    // commit() in two steps, so that changes appended while a flush runs go
    // to disk with the next one. append: the queued changes written, not
    // yet flushed; false (errno set, the changes not kept) when refused,
    // and then what part of them went out stays until cut(bytes()), which
    // waits for a running flush.
    // flush: everything appended so far on disk, *covered (if given) the
    // journal size it holds: all that was appended before the flush began.
    // The only call that may run on another thread, while the owner appends
    // but neither cuts nor compacts. cut: the journal back to `bytes` (what
    // a failed flush left unsure goes).
    bool append();
    bool flush(uint64_t *covered = nullptr);
    void cut(uint64_t bytes);
    uint64_t bytes() const { return jbytes_; }
    // Rewrites the snapshot from items (with over's paths as it holds them)
    // when the journal has grown enough.
    void maybe_compact(const Items &items, const Overlay *over = nullptr);
    bool compaction_due() const;
    // Rewrites the snapshot and empties the journal now; *written tells
    // whether the snapshot reached the disk, even when the journal then
    // could not be emptied.
    bool compact(const Items &items, const Overlay *over = nullptr, bool *written = nullptr);
    const std::string &path() const { return path_; }

private:
    bool load_snapshot(const std::string &file, Items *items, bool *damaged);
    void replay_journal(Items *items);
    bool reset_journal();

    bool grow(uint64_t need);

    std::string path_;
    std::string jpath_;
    int jfd_ = -1;
    uint64_t jbytes_ = 0;     // journal size: where its records end
    std::atomic<uint64_t> appended_{0};  // jbytes_ once its records are written, for flush()
    uint64_t jalloc_ = 0;     // file size: records, then zeros written ahead
    uint64_t jhigh_ = 0;      // end of what was written past the records
    uint64_t snap_bytes_ = 0; // last snapshot size
    std::string pending_;     // encoded records not yet appended
    bool in_batch_ = false;
    uint32_t batch_count_ = 0;
    std::string batch_;       // bodies of the batch being built
};

uint32_t crc32(const void *p, size_t n);

}  // namespace dravod
