/*
 * Turns cache records into JSON and back, and carries them through the sealed partition. Reading
 * parses the text, fills a StoredRecord through the field descriptions below, then converts both
 * times to file times; writing formats the same keys by hand, so the descriptions and the format
 * strings must change together. Any failure while loading ends as nullopt, and a failed save is
 * dropped, so callers only ever see a record or none.
 */
#include "gamefiles/cached_file.h"

#include <fmt/format.h>

#include <tuple>
#include <variant>

#include "base/json_record.h"

namespace qz::gamefiles {

namespace {

constexpr uint64_t kTicksPerSecond = 10'000'000;  // 100 ns steps
constexpr uint32_t kNanosPerSecond = 1'000'000'000;

// A time as stored: since 1970-01-01 UTC.
struct StoredTime {
  uint64_t secs_since_epoch = 0;
  // Despite its name this is only the part beyond the whole seconds, so it stays below 10^9;
  // file_time_of refuses more.
  uint32_t nanos_since_epoch = 0;
};

// The record as the JSON has it, with times still split in two. It is separate from CachedFile
// because the range of a time can only be checked once both parts are read. A missing
// `last_verified` keeps its zeros, which file_time_of turns into kUnixEpochFileTime, a valid time.
struct StoredRecord {
  FileId id;
  uint64_t size = 0;
  StoredTime modified;
  StoredTime last_verified;  // left out: 1970-01-01
};

}  // namespace

}  // namespace qz::gamefiles

namespace qz::json {

namespace gf = qz::gamefiles;

template <>
struct Record<gf::StoredTime> {
  static constexpr std::string_view name = "Timestamp";
  // The order matters as well as the names: in the array form [5, 200] means 5 seconds and 200
  // nanoseconds.
  static constexpr auto fields =
      std::tuple(field("secs_since_epoch", &gf::StoredTime::secs_since_epoch, Absent::kRequired),
                 field("nanos_since_epoch", &gf::StoredTime::nanos_since_epoch, Absent::kRequired));
};

template <>
struct Record<gf::FileId::Inode> {
  static constexpr std::string_view name = "Inode";
  static constexpr auto fields =
      std::tuple(field("device", &gf::FileId::Inode::device, Absent::kRequired),
                 field("inode", &gf::FileId::Inode::inode, Absent::kRequired));
};

template <>
struct Record<gf::FileId::LowRes> {
  static constexpr std::string_view name = "LowRes";
  static constexpr auto fields =
      std::tuple(field("volume", &gf::FileId::LowRes::volume, Absent::kRequired),
                 field("index", &gf::FileId::LowRes::index, Absent::kRequired));
};

// `file` is the 128-bit number for which parse_cached_file asks for big integers.
template <>
struct Record<gf::FileId::HighRes> {
  static constexpr std::string_view name = "HighRes";
  static constexpr auto fields =
      std::tuple(field("volume", &gf::FileId::HighRes::volume, Absent::kRequired),
                 field("file", &gf::FileId::HighRes::file, Absent::kRequired));
};

// An identity is an object of one member: the variant's tag and its fields.
template <>
struct Reader<gf::FileId> {
  template <class J>
  static Result<gf::FileId> read(const J& value, const Duplicates* duplicates) {
    const auto* members = value.template get_ptr<const typename J::object_t*>();
    // Exactly one member is required, so an empty object or one with two tags is refused. The
    // check also has to come first because the next step dereferences begin().
    if (members == nullptr || members->size() != 1)
      return fail(invalid_type(describe(value), "enum FileId"));
    const auto& [tag, fields] = *members->begin();
    // The empty type_identity argument only carries the type V, letting one lambda read all three
    // variants. An error inside the variant's fields is passed on unchanged.
    auto variant = [&]<class V>(std::type_identity<V>) -> Result<gf::FileId> {
      Result<V> read = Reader<V>::read(fields, duplicates);
      if (!read)
        return fail(std::move(read.error()));
      return gf::FileId{*read};
    };
    if (tag == "inode")
      return variant(std::type_identity<gf::FileId::Inode>());
    if (tag == "lowres")
      return variant(std::type_identity<gf::FileId::LowRes>());
    if (tag == "highres")
      return variant(std::type_identity<gf::FileId::HighRes>());
    return fail(fmt::format("unknown variant `{}`", tag));
  }
};

template <>
struct Record<gf::StoredRecord> {
  static constexpr std::string_view name = "CachedFile";
  // `last_verified` alone may be absent. It has to stay last, or an array of three elements would
  // no longer line up with the required fields.
  static constexpr auto fields =
      std::tuple(field("id", &gf::StoredRecord::id, Absent::kRequired),
                 field("size", &gf::StoredRecord::size, Absent::kRequired),
                 field("modified", &gf::StoredRecord::modified, Absent::kRequired),
                 field("last_verified", &gf::StoredRecord::last_verified));
};

}  // namespace qz::json

namespace qz::gamefiles {

namespace {

// The file time of a stored time; nullopt when the nanoseconds or the sum are out of range.
std::optional<uint64_t> file_time_of(const StoredTime& time) {
  // 999,999,999 is the last value accepted; a full second is refused, not carried into the
  // seconds.
  if (time.nanos_since_epoch >= kNanosPerSecond)
    return std::nullopt;
  uint64_t ticks = 0;
  // Each builtin returns true on overflow, and the chain stops at the first one. Nanoseconds are
  // cut to whole ticks: 1 second and 250 nanoseconds give 10,000,000 + 2 ticks, to which the
  // distance from 1601 to 1970 is added.
  if (__builtin_mul_overflow(time.secs_since_epoch, kTicksPerSecond, &ticks) ||
      __builtin_add_overflow(ticks, uint64_t{time.nanos_since_epoch / 100}, &ticks) ||
      __builtin_add_overflow(ticks, kUnixEpochFileTime, &ticks))
    return std::nullopt;
  return ticks;
}

// Needs a time at or after 1970, else the subtraction wraps to a huge value; serialize_cached_file
// checks this before calling.
std::string time_json(uint64_t file_time) {
  const uint64_t since_epoch = file_time - kUnixEpochFileTime;
  // `%` and `*` group from the left, so the remainder is taken first: 12,345,678 ticks give 1
  // second and 2,345,678 * 100 = 234,567,800 nanoseconds.
  return fmt::format(R"({{"secs_since_epoch":{},"nanos_since_epoch":{}}})",
                     since_epoch / kTicksPerSecond, since_epoch % kTicksPerSecond * 100);
}

std::string id_json(const FileId& id) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        // The tags must equal those Reader<FileId> compares with. The last branch takes whatever
        // is not named before it, so a new variant needs its own branch here.
        if constexpr (std::is_same_v<V, FileId::Inode>)
          return fmt::format(R"({{"inode":{{"device":{},"inode":{}}}}})", v.device, v.inode);
        else if constexpr (std::is_same_v<V, FileId::LowRes>)
          return fmt::format(R"({{"lowres":{{"volume":{},"index":{}}}}})", v.volume, v.index);
        else
          return fmt::format(R"({{"highres":{{"volume":{},"file":{}}}}})", v.volume, v.file);
      },
      id.value);
}

}  // namespace

Result<std::string> serialize_cached_file(const CachedFile& record) {
  // One early time is enough to refuse the whole record; exactly 1970-01-01 passes and is written
  // as two zeros.
  if (record.modified < kUnixEpochFileTime || record.last_verified < kUnixEpochFileTime)
    return fail("a time before 1970-01-01 UTC cannot be stored");
  return fmt::format(R"({{"id":{},"size":{},"modified":{},"last_verified":{}}})",
                     id_json(record.id), record.size, time_json(record.modified),
                     time_json(record.last_verified));
}

std::optional<CachedFile> parse_cached_file(std::string_view json) {
  // An identity's `file` can exceed the 64-bit integers of the JSON library, hence the special
  // handling of big integers.
  auto document = json::parse_document(json, json::BigIntegers::kDigits);
  if (!document || !document->duplicates().empty())
    return std::nullopt;  // a key given twice, wherever it stands, spoils the record
  // The list of repeated keys need not be passed on, since it is known to be empty by now.
  Result<StoredRecord> stored = json::read<StoredRecord>(document->value());
  if (!stored)
    return std::nullopt;
  std::optional<uint64_t> modified = file_time_of(stored->modified);
  std::optional<uint64_t> last_verified = file_time_of(stored->last_verified);
  if (!modified || !last_verified)
    return std::nullopt;
  // The values are matched by position, and the two times have the same type, so swapping them
  // would still compile.
  return CachedFile{stored->id, stored->size, *modified, *last_verified};
}

bool record_matches(const CachedFile& record, const FileFacts& now) {
  // `last_verified` is left out on purpose of the comparison: it tells when the blob was checked,
  // not what it looks like. A last-write time one tick off is already a mismatch.
  return record.id == now.id && record.size == now.size && record.modified == now.modified;
}

std::optional<CachedFile> load_cached_file(const app::SealedPartition& verification,
                                           std::string_view blob_name) {
  Result<std::optional<kv::Bytes>> stored =
      app::store_get_sealed(verification, cache_record_key(blob_name));
  // Two layers are tested in order: the store's Result, then the optional inside it, which is
  // empty when no record exists.
  if (!stored || !*stored)
    return std::nullopt;
  // A reference into `stored`, which must outlive the parsing below.
  const kv::Bytes& bytes = **stored;
  return parse_cached_file({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

void save_cached_file(const app::SealedPartition& verification,
                      std::string_view blob_name,
                      const CachedFile& record) {
  // When the record cannot be serialised nothing is written, so an earlier record under that name
  // stays in place.
  if (Result<std::string> json = serialize_cached_file(record))
    (void)app::store_put_sealed(verification, cache_record_key(blob_name), kv::bytes_of(*json));
}

void batch_cached_file(kv::WriteBatch& batch,
                       const app::SealedPartition& verification,
                       std::string_view blob_name,
                       const CachedFile& record) {
  Result<std::string> json = serialize_cached_file(record);
  if (!json)
    return;
  // The value is sealed here because the batch takes finished bytes; `verification` supplies only
  // the key, and the store itself is not touched.
  if (Result<kv::Bytes> sealed = app::seal_value(verification.key, kv::bytes_of(*json)))
    batch.put(cache_record_key(blob_name), *sealed);
}

}  // namespace qz::gamefiles
