#include "base/kv_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/private_files.h"

namespace qz::kv {
namespace detail {
namespace {

// The database file inside the store's directory; SQLite puts its -wal and -shm files beside it
// with the same mode.
constexpr std::string_view kDatabaseFile = "store.sqlite3";
constexpr int kBusyTimeoutMs = 5000;

enum Op { kGet, kPut, kRemove, kScan, kOpCount };

}  // namespace

// One SQLite connection and the statements prepared on it, used by one thread at a time.
struct Connection {
  sqlite3* db = nullptr;
  // Indexed by partition index * kOpCount + op; null until first use.
  std::vector<sqlite3_stmt*> statements;

  ~Connection() {
    for (sqlite3_stmt* statement : statements)
      sqlite3_finalize(statement);
    sqlite3_close_v2(db);
  }
};

struct PartitionState {
  StoreState* store = nullptr;
  size_t index = 0;
  std::string name;
  std::array<std::string, kOpCount> sql;
};

// Copies the WAL into the database file on a thread of its own (started at the first need and
// ended with the store), so the commit that fills the WAL returns at once instead of waiting
// for the copy and its fsync, which a busy disk can stretch to seconds. The checkpoints are the
// ones SQLite would run itself (passive, once the WAL holds kCheckpointPages); when the WAL
// grows past kInlineCheckpointPages regardless, the committing connection checkpoints at once,
// so the WAL stays bounded however fast the writers go.
class Checkpointer {
 public:
  explicit Checkpointer(const StoreState& store) : store_(store) {}
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;
  ~Checkpointer();

  // Asks for a checkpoint; runs it on `db` itself when no thread can be started.
  void request(sqlite3* db);

 private:
  void run();

  const StoreState& store_;
  std::mutex mu_;  // guards the rest
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

struct StoreState {
  std::string db_path;
  std::vector<std::string> names;

  std::mutex pool_mu;  // guards `idle`
  std::vector<std::unique_ptr<Connection>> idle;

  std::mutex partitions_mu;                                 // guards `partitions`
  std::vector<std::unique_ptr<PartitionState>> partitions;  // by index; null until opened

  Checkpointer checkpointer{*this};
};

namespace {

Error sqlite_error(sqlite3* db) {
  return Error{sqlite3_errmsg(db)};
}

KvResult<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error(db));
  return {};
}

// The busy timeout: while another connection holds the lock SQLite needs (the WAL's write
// lock, mostly), wait and retry for up to kBusyTimeoutMs in all. Writers hold that lock for
// microseconds, so the waits start at 20 µs and grow to 1 ms; SQLite's own handler sleeps
// whole milliseconds from the start, which measured slower with longer stalls.
int wait_while_busy(void*, int attempt) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point first_attempt;
  if (attempt == 0)
    first_attempt = Clock::now();
  else if (Clock::now() - first_attempt >= std::chrono::milliseconds(kBusyTimeoutMs))
    return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(attempt < 6 ? 20 << attempt : 1000));
  return 1;
}

// SQLite's own threshold for an automatic checkpoint, in pages of the WAL.
constexpr int kCheckpointPages = 1000;
constexpr int kInlineCheckpointPages = 4 * kCheckpointPages;

// Called after every commit with the WAL's size in pages (sqlite3_wal_hook; it replaces SQLite's
// automatic checkpoint).
int after_commit(void* store, sqlite3* db, const char*, int pages) {
  if (pages >= kInlineCheckpointPages)
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  else if (pages >= kCheckpointPages)
    static_cast<StoreState*>(store)->checkpointer.request(db);
  return SQLITE_OK;
}

KvResult<std::unique_ptr<Connection>> open_connection(const StoreState& store) {
  auto conn = std::make_unique<Connection>();
  // The file exists already (Store::open made it with mode 0600); never create it here, so a
  // store whose directory went away fails instead of starting afresh.
  int rc = sqlite3_open_v2(store.db_path.c_str(), &conn->db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error error = conn->db ? sqlite_error(conn->db) : Error{sqlite3_errstr(rc)};
    return std::unexpected(std::move(error));
  }
  sqlite3_busy_handler(conn->db, wait_while_busy, nullptr);
  if (auto done = exec(conn->db, "PRAGMA synchronous=NORMAL"); !done)
    return std::unexpected(done.error());
  sqlite3_wal_hook(conn->db, after_commit, const_cast<StoreState*>(&store));
  conn->statements.assign(store.names.size() * kOpCount, nullptr);
  return conn;
}

}  // namespace

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void Checkpointer::request(sqlite3* db) {
  {
    std::lock_guard lock(mu_);
    if (stopping_)
      return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::system_error&) {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return;
      }
    }
    wanted_ = true;
  }
  wake_.notify_one();
}

void Checkpointer::run() {
  std::unique_ptr<Connection> conn;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return wanted_ || stopping_; });
    if (stopping_)
      return;
    wanted_ = false;
    lock.unlock();
    if (!conn) {
      if (auto opened = open_connection(store_))
        conn = std::move(*opened);
    }
    if (conn)
      sqlite3_wal_checkpoint_v2(conn->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

namespace {

// Switches the database to WAL; the mode is kept in the file, so once per open is enough.
KvResult<void> use_wal(sqlite3* db) {
  std::string mode;
  auto keep_mode = [](void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) = values[0] ? values[0] : "";
    return 0;
  };
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", keep_mode, &mode, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error(db));
  if (mode != "wal")
    return std::unexpected(Error{fmt::format("cannot switch to WAL mode (journal mode {})", mode)});
  return {};
}

// A connection taken from the pool for one operation and given back when it ends.
class Lease {
 public:
  static KvResult<Lease> take(StoreState& store) {
    {
      std::lock_guard lock(store.pool_mu);
      if (!store.idle.empty()) {
        Lease lease(store, std::move(store.idle.back()));
        store.idle.pop_back();
        return lease;
      }
    }
    auto conn = open_connection(store);
    if (!conn)
      return std::unexpected(conn.error());
    return Lease(store, std::move(*conn));
  }

  Lease(Lease&&) = default;
  ~Lease() {
    if (!conn_)
      return;
    std::lock_guard lock(store_->pool_mu);
    store_->idle.push_back(std::move(conn_));
  }

  sqlite3* db() const { return conn_->db; }

  // The statement of `op` on `partition`, prepared on first use and kept with the connection.
  KvResult<sqlite3_stmt*> statement(const PartitionState& partition, Op op) {
    sqlite3_stmt*& slot = conn_->statements[partition.index * kOpCount + op];
    if (!slot) {
      const std::string& sql = partition.sql[op];
      if (sqlite3_prepare_v3(conn_->db, sql.c_str(), static_cast<int>(sql.size()),
                             SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(conn_->db));
    }
    return slot;
  }

 private:
  Lease(StoreState& store, std::unique_ptr<Connection> conn)
      : store_(&store), conn_(std::move(conn)) {}
  StoreState* store_;
  std::unique_ptr<Connection> conn_;
};

// Resets a statement when the operation that stepped it ends, however it ends.
struct ResetOnExit {
  sqlite3_stmt* statement;
  ~ResetOnExit() { sqlite3_reset(statement); }
};

// Binds bytes; an empty span still binds an empty blob, not NULL.
bool bind_bytes(sqlite3_stmt* statement, int index, ByteView bytes) {
  static constexpr uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return sqlite3_bind_blob64(statement, index, data, bytes.size(), SQLITE_STATIC) == SQLITE_OK;
}

ByteView column_bytes(sqlite3_stmt* statement, int column) {
  const void* data = sqlite3_column_blob(statement, column);
  int size = sqlite3_column_bytes(statement, column);
  if (!data || size <= 0)
    return {};
  return {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
}

// Runs a put or remove statement on the leased connection.
KvResult<void> step_write(Lease& lease,
                          const PartitionState& partition,
                          Op op,
                          ByteView key,
                          ByteView value) {
  auto statement = lease.statement(partition, op);
  if (!statement)
    return std::unexpected(statement.error());
  ResetOnExit reset{*statement};
  if (!bind_bytes(*statement, 1, key) || (op == kPut && !bind_bytes(*statement, 2, value)))
    return std::unexpected(sqlite_error(lease.db()));
  if (sqlite3_step(*statement) != SQLITE_DONE)
    return std::unexpected(sqlite_error(lease.db()));
  return {};
}

// Runs one put or remove; SQLite lets one writer in at a time (see wait_while_busy).
KvResult<void> write(const PartitionState& partition, Op op, ByteView key, ByteView value) {
  auto lease = Lease::take(*partition.store);
  if (!lease)
    return std::unexpected(lease.error());
  return step_write(*lease, partition, op, key, value);
}

// Rolls back the transaction of `db` unless it was committed.
struct RollbackUnlessCommitted {
  sqlite3* db;
  ~RollbackUnlessCommitted() {
    if (!sqlite3_get_autocommit(db))
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
};

bool valid_partition_name(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z')
    return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

}  // namespace
}  // namespace detail

using detail::kGet;
using detail::kPut;
using detail::kRemove;
using detail::kScan;

Partition::Partition(std::shared_ptr<detail::PartitionState> state) : state_(std::move(state)) {}

const std::string& Partition::name() const {
  return state_->name;
}

KvResult<std::optional<Bytes>> Partition::get(ByteView key) const {
  auto lease = detail::Lease::take(*state_->store);
  if (!lease)
    return std::unexpected(lease.error());
  auto statement = lease->statement(*state_, kGet);
  if (!statement)
    return std::unexpected(statement.error());
  detail::ResetOnExit reset{*statement};
  if (!detail::bind_bytes(*statement, 1, key))
    return std::unexpected(detail::sqlite_error(lease->db()));
  switch (sqlite3_step(*statement)) {
    case SQLITE_ROW: {
      ByteView value = detail::column_bytes(*statement, 0);
      return Bytes(value.begin(), value.end());
    }
    case SQLITE_DONE:
      return std::nullopt;
    default:
      return std::unexpected(detail::sqlite_error(lease->db()));
  }
}

KvResult<void> Partition::put(ByteView key, ByteView value) const {
  return detail::write(*state_, kPut, key, value);
}

KvResult<void> Partition::remove(ByteView key) const {
  return detail::write(*state_, kRemove, key, {});
}

void WriteBatch::put(ByteView key, ByteView value) {
  ops_.push_back(Op{false, Bytes(key.begin(), key.end()), Bytes(value.begin(), value.end())});
}

void WriteBatch::remove(ByteView key) {
  ops_.push_back(Op{true, Bytes(key.begin(), key.end()), {}});
}

KvResult<void> Partition::write(const WriteBatch& batch) const {
  if (batch.empty())
    return {};
  auto lease = detail::Lease::take(*state_->store);
  if (!lease)
    return std::unexpected(lease.error());
  // IMMEDIATE takes the write lock at once (waiting as any writer does), so the transaction
  // never has to give up half-way for another writer.
  if (auto begun = detail::exec(lease->db(), "BEGIN IMMEDIATE"); !begun)
    return begun;
  detail::RollbackUnlessCommitted rollback{lease->db()};
  for (const WriteBatch::Op& op : batch.ops_) {
    auto done = detail::step_write(*lease, *state_, op.remove ? kRemove : kPut, op.key, op.value);
    if (!done)
      return done;
  }
  return detail::exec(lease->db(), "COMMIT");
}

KvResult<void> Partition::scan_keys(const std::function<bool(ByteView key)>& visit) const {
  auto lease = detail::Lease::take(*state_->store);
  if (!lease)
    return std::unexpected(lease.error());
  auto statement = lease->statement(*state_, kScan);
  if (!statement)
    return std::unexpected(statement.error());
  // One read transaction on this connection: its snapshot is taken at the first step, and
  // WAL lets other connections write meanwhile without it seeing their changes.
  if (auto begun = detail::exec(lease->db(), "BEGIN"); !begun)
    return begun;
  struct EndRead {
    sqlite3* db;
    sqlite3_stmt* statement;
    ~EndRead() {
      sqlite3_reset(statement);
      if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  } end{lease->db(), *statement};
  for (;;) {
    int rc = sqlite3_step(*statement);
    if (rc == SQLITE_DONE)
      return {};
    if (rc != SQLITE_ROW)
      return std::unexpected(detail::sqlite_error(lease->db()));
    if (!visit(detail::column_bytes(*statement, 0)))
      return {};
  }
}

Store::Store(std::shared_ptr<detail::StoreState> state) : state_(std::move(state)) {}

KvResult<Store> Store::open(const std::filesystem::path& dir,
                            std::span<const std::string_view> partition_names) {
  auto state = std::make_shared<detail::StoreState>();
  for (std::string_view name : partition_names) {
    if (!detail::valid_partition_name(name))
      return std::unexpected(Error{fmt::format("invalid partition name \"{}\"", name)});
    state->names.emplace_back(name);
  }
  state->partitions.resize(state->names.size());

  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec)
    return std::unexpected(Error{fmt::format("cannot resolve {}: {}", dir.string(), ec.message())});
  if (!absolute.has_filename())
    absolute = absolute.parent_path();
  if (Result<void> made = make_private_dir(absolute); !made)
    return std::unexpected(Error{made.error()});
  // An absolute path never starts with "file:", so SQLite never reads it as a URI.
  state->db_path = (absolute / detail::kDatabaseFile).string();
  // SQLite gives its journal files the database file's mode; ones left by an earlier start
  // are made private too.
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    if (Result<void> made = make_private_file(state->db_path + std::string(suffix), suffix.empty());
        !made)
      return std::unexpected(Error{made.error()});
  }

  auto conn = detail::open_connection(*state);
  if (!conn)
    return std::unexpected(conn.error());
  if (auto wal = detail::use_wal((*conn)->db); !wal)
    return std::unexpected(wal.error());
  state->idle.push_back(std::move(*conn));
  return Store(std::move(state));
}

KvResult<Partition> Store::partition(std::string_view name) const {
  size_t index = 0;
  while (index < state_->names.size() && state_->names[index] != name)
    ++index;
  if (index == state_->names.size())
    return std::unexpected(Error{fmt::format("unknown partition \"{}\"", name)});

  std::lock_guard lock(state_->partitions_mu);
  std::unique_ptr<detail::PartitionState>& slot = state_->partitions[index];
  if (!slot) {
    // The name passed the check in open: letters, digits and '_' only.
    const std::string& table = state_->names[index];
    auto lease = detail::Lease::take(*state_);
    if (!lease)
      return std::unexpected(lease.error());
    std::string create = fmt::format(
        "CREATE TABLE IF NOT EXISTS \"{}\" (key BLOB PRIMARY KEY, value BLOB) WITHOUT ROWID",
        table);
    if (auto created = detail::exec(lease->db(), create.c_str()); !created)
      return std::unexpected(created.error());
    auto partition = std::make_unique<detail::PartitionState>();
    partition->store = state_.get();
    partition->index = index;
    partition->name = table;
    partition->sql[kGet] = fmt::format("SELECT value FROM \"{}\" WHERE key = ?1", table);
    partition->sql[kPut] =
        fmt::format("INSERT OR REPLACE INTO \"{}\" (key, value) VALUES (?1, ?2)", table);
    partition->sql[kRemove] = fmt::format("DELETE FROM \"{}\" WHERE key = ?1", table);
    partition->sql[kScan] = fmt::format("SELECT key FROM \"{}\" ORDER BY key", table);
    slot = std::move(partition);
  }
  // The handle shares ownership of the whole store, so the store outlives every partition.
  return Partition(std::shared_ptr<detail::PartitionState>(state_, slot.get()));
}

}  // namespace qz::kv
