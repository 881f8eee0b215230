// An embedded, persistent, ordered key-value store with named partitions, on SQLite.
//
// A store is one SQLite database in its own directory, in WAL mode with synchronous=NORMAL and
// a busy timeout. Each partition is one `WITHOUT ROWID` table (key BLOB PRIMARY KEY, value BLOB);
// keys are byte strings ordered bytewise. Partition names come only from the fixed list given
// when the store is opened, and every key and value is bound, never spliced into SQL.
//
// Threads: every operation may be called from any thread at once. Connections come from a pool
// owned by the store (one connection per operation in flight, kept for reuse), so reads and
// scans run side by side with each other and with a write; SQLite lets one writer in at a time
// and the others wait for it (up to the busy timeout). Each put and remove is atomic for its key;
// a write batch is atomic as a whole. The WAL is copied into the database file (a passive
// checkpoint, once it holds a thousand pages) on a thread of the store's own, so no write waits
// for that copy and its fsync.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::kv {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// The bytes of a text key or value, without terminator.
inline ByteView bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A failure of the store: SQLite's own description of it, or ours for the checks made before
// SQLite is reached (directory, partition name).
struct Error {
  std::string message;
};

template <typename T>
using KvResult = std::expected<T, Error>;

namespace detail {
struct StoreState;
struct PartitionState;
}  // namespace detail

// Puts and removals gathered to be written to one partition in one transaction
// (Partition::write): many small writes cost one commit instead of one each, and a crash keeps
// all of them or none. One batch belongs to one thread.
class WriteBatch {
 public:
  void put(ByteView key, ByteView value);
  void remove(ByteView key);

  size_t size() const { return ops_.size(); }
  bool empty() const { return ops_.empty(); }
  void clear() { ops_.clear(); }

 private:
  friend class Partition;
  struct Op {
    bool remove;
    Bytes key;
    Bytes value;
  };
  std::vector<Op> ops_;
};

// A shared handle of one partition. Copies share the partition; the store stays open while
// any handle of it or of its partitions lives.
class Partition {
 public:
  // The value under `key`, or nullopt when the key is absent.
  KvResult<std::optional<Bytes>> get(ByteView key) const;
  // Stores `value` under `key`, replacing any earlier value.
  KvResult<void> put(ByteView key, ByteView value) const;
  // Removes `key`; removing an absent key succeeds.
  KvResult<void> remove(ByteView key) const;
  // Applies the batch's operations in their order, in one transaction: on failure none of them
  // is stored. An empty batch touches nothing.
  KvResult<void> write(const WriteBatch& batch) const;
  // Calls `visit` with each key in ascending bytewise order, as the partition was when the
  // scan began: writes and removals made meanwhile (by any thread) are not seen. `visit`
  // returns false to stop early. It may call the store, on any partition.
  KvResult<void> scan_keys(const std::function<bool(ByteView key)>& visit) const;

  const std::string& name() const;
  // Whether both handles name the same partition of the same open store.
  bool operator==(const Partition& other) const { return state_ == other.state_; }

 private:
  friend class Store;
  explicit Partition(std::shared_ptr<detail::PartitionState> state);
  std::shared_ptr<detail::PartitionState> state_;
};

class Store {
 public:
  // Opens the store in `dir`, creating the directory (missing parents too) and the database
  // file when missing. The directory must be a real directory of this user, and the database
  // and its journal files real files of this user (make_private_dir, make_private_file): they
  // are given modes 0700 and 0600 at every open. `partition_names` is the fixed list of partitions
  // this store may hold: each a lower-case ASCII name of letters, digits and '_'. An existing
  // file that is not a sound database fails here or on first use and is left as it was.
  static KvResult<Store> open(const std::filesystem::path& dir,
                              std::span<const std::string_view> partition_names);

  // The partition `name` from the store's list, created when missing. Opening the same name
  // again gives the same partition.
  KvResult<Partition> partition(std::string_view name) const;

 private:
  explicit Store(std::shared_ptr<detail::StoreState> state);
  std::shared_ptr<detail::StoreState> state_;
};

}  // namespace qz::kv
