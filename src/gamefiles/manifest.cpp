#include "gamefiles/manifest.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/aead.h"
#include "base/msgpack_reader.h"
#include "base/utf8.h"

namespace qz::gamefiles {

namespace {

using msgpack::Head;
using msgpack::Type;

// The field a map key names: its index among `names` when it is one of them as str or bin, or
// the index itself as an integer key; nullopt for every other key.
std::optional<size_t> field_index(const Head& key, std::span<const std::string_view> names) {
  if (key.type == Type::kStr || key.type == Type::kBin) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (key.text() == names[i])
        return i;
    }
  } else if (key.type == Type::kUnsigned && key.unsigned_value < names.size()) {
    return static_cast<size_t>(key.unsigned_value);
  }
  return std::nullopt;
}

// Text is a str or bin holding valid UTF-8.
bool is_text(const Head& head) {
  return (head.type == Type::kStr || head.type == Type::kBin) && utf8::validate(head.text());
}

class PlaintextReader {
 public:
  explicit PlaintextReader(std::span<const uint8_t> plaintext) : in_(plaintext) {}

  Result<RawManifest> read() {
    Result<Head> top = in_.next();
    if (!top)
      return fail(std::move(top.error()));
    RawManifest out;
    if (top->type == Type::kArray) {
      if (top->count != 2)
        return fail(fmt::format("a manifest array holds 2 elements, not {}", top->count));
      if (Result<void> ok = read_version(out); !ok)
        return fail(std::move(ok.error()));
      if (Result<void> ok = read_files(out); !ok)
        return fail(std::move(ok.error()));
      return out;
    }
    if (top->type != Type::kMap)
      return fail("a manifest is a map or an array");
    static constexpr std::array<std::string_view, 2> kFields = {"version", "files"};
    Result<void> ok = read_fields(top->count, kFields, [&](size_t field) {
      return field == 0 ? read_version(out) : read_files(out);
    });
    if (!ok)
      return fail(std::move(ok.error()));
    return out;
  }

 private:
  // The `count` entries of a map of the fields `names`: `read_value(i)` reads the value of the
  // field names[i]; other keys are skipped with their values. Each field is required once.
  template <size_t N, class ReadValue>
  Result<void> read_fields(uint32_t count,
                           const std::array<std::string_view, N>& names,
                           ReadValue read_value) {
    std::array<bool, N> seen{};
    for (uint32_t i = 0; i < count; ++i) {
      Result<Head> key = in_.next();
      if (!key)
        return fail(std::move(key.error()));
      std::optional<size_t> field = field_index(*key, names);
      Result<void> ok;
      if (!field) {
        ok = in_.skip_contents(*key);
        if (ok)
          ok = in_.skip();
      } else if (seen[*field]) {
        return fail(fmt::format("duplicate field `{}`", names[*field]));
      } else {
        seen[*field] = true;
        ok = read_value(*field);
      }
      if (!ok)
        return fail(std::move(ok.error()));
    }
    for (size_t f = 0; f < N; ++f) {
      if (!seen[f])
        return fail(fmt::format("missing field `{}`", names[f]));
    }
    return {};
  }

  Result<void> read_version(RawManifest& out) {
    Result<Head> head = in_.next();
    if (!head)
      return fail(std::move(head.error()));
    if (head->type != Type::kUnsigned || head->unsigned_value > UINT32_MAX)
      return fail("`version` is an integer from 0 to 4294967295");
    out.version = static_cast<uint32_t>(head->unsigned_value);
    return {};
  }

  Result<void> read_files(RawManifest& out) {
    Result<Head> head = in_.next();
    if (!head)
      return fail(std::move(head.error()));
    if (head->type != Type::kMap)
      return fail("`files` is a map");
    for (uint32_t i = 0; i < head->count; ++i) {
      Result<std::string> path = read_text("path");
      if (!path)
        return fail(std::move(path.error()));
      Result<RawEntry> entry = read_entry();
      if (!entry)
        return fail(fmt::format("{}: {}", *path, entry.error()));
      out.files.insert_or_assign(std::move(*path), std::move(*entry));
    }
    return {};
  }

  // A text; `what` names it in the failure.
  Result<std::string> read_text(std::string_view what) {
    Result<Head> head = in_.next();
    if (!head)
      return fail(std::move(head.error()));
    if (!is_text(*head))
      return fail(fmt::format("`{}` is text", what));
    return std::string(head->text());
  }

  // Plain first; then Encrypted, a map only.
  Result<RawEntry> read_entry() {
    Result<Head> head = in_.next();
    if (!head)
      return fail(std::move(head.error()));
    if (is_text(*head))
      return RawEntry{RawEntry::Plain{std::string(head->text())}};
    if (head->type != Type::kMap)
      return fail("an entry is text or a map of `k`, `o` and `e`");
    static constexpr std::array<std::string_view, 3> kFields = {"k", "o", "e"};
    std::array<std::string, 3> values;
    Result<void> ok = read_fields(head->count, kFields, [&](size_t field) -> Result<void> {
      Result<std::string> text = read_text(kFields[field]);
      if (!text)
        return fail(std::move(text.error()));
      values[field] = std::move(*text);
      return {};
    });
    if (!ok)
      return fail(std::move(ok.error()));
    return RawEntry{
        RawEntry::Encrypted{std::move(values[0]), std::move(values[1]), std::move(values[2])}};
  }

  msgpack::Reader in_;
};

}  // namespace

Result<RawManifest> read_manifest_plaintext(std::span<const uint8_t> plaintext) {
  return PlaintextReader(plaintext).read();
}

Result<RawManifest> decode_manifest(std::span<const uint8_t> bytes, const Scrambled& key) {
  if (bytes.size() < kManifestNonceLen)
    return fail(std::string(kManifestTooShortText));
  if (bytes.size() < kManifestNonceLen + kAeadTagSize)
    return fail("");
  const auto nonce = bytes.first<kManifestNonceLen>();
  const auto sealed = bytes.subspan(kManifestNonceLen);
  const auto ciphertext = sealed.first(sealed.size() - kAeadTagSize);
  const auto tag = sealed.last<kAeadTagSize>();
  std::vector<uint8_t> plaintext(ciphertext.size());
  Result<void> opened = fail("");
  {
    // The key exists in the clear only in this scope; SecretKey wipes it on the way out.
    std::optional<AeadKey> plain_key = key.reveal_key<AeadKey::kSize>();
    if (plain_key)
      opened = aead_open(*plain_key, nonce, {}, ciphertext, tag, plaintext);
  }
  if (!opened)
    return fail("");
  Result<RawManifest> manifest = read_manifest_plaintext(plaintext);
  if (!manifest)
    return fail("");
  return manifest;
}

Result<RawManifest> decode_manifest(std::span<const uint8_t> bytes) {
  return decode_manifest(bytes, built_in_manifest_key());
}

}  // namespace qz::gamefiles
