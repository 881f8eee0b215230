/*
 * Walks a tar archive header by header over a Source, which is a memory buffer or a file read with
 * pread. next() keeps the state that lasts between calls (failure_, cut_, current_) and leaves the
 * parsing to read_next(), which checks a header, folds extension headers into the entry after them
 * and moves next_header_ past the content. read_content() relies on content_ and current_, so it
 * serves the entry given last. Offsets stay at or below the source's size, which the unsigned
 * subtractions in the bounds checks need.
 */
#include "base/tar_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "base/errno_text.h"
#include "base/tar_header.h"
#include "base/unique_fd.h"

namespace qz::tar {

// The archive's bytes, of a size known from the start, read at any offset.
class Source {
 public:
  virtual ~Source() = default;
  uint64_t size() const { return size_; }
  // Fills `out` with the bytes at `offset`; the caller keeps offset + out.size() <= size().
  virtual Result<void> read_at(uint64_t offset, std::span<uint8_t> out) = 0;

 protected:
  explicit Source(uint64_t size) : size_(size) {}

 private:
  // Taken once, when the source is made; a file that shrinks later shows up as a failed read_at().
  uint64_t size_;
};

namespace {

using Block = std::array<uint8_t, kBlockSize>;

constexpr const char* kGzipText = "gzip-compressed data at offset 0, not a tar header";

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : Source(bytes.size()), bytes_(bytes) {}
  Result<void> read_at(uint64_t offset, std::span<uint8_t> out) override {
    // Makes no bounds check of its own and relies on the caller keeping to the rule of read_at().
    std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
    return {};
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Reads with pread, so passing over content is only a change of offset.
class FileSource final : public Source {
 public:
  FileSource(UniqueFd fd, uint64_t size) : Source(size), fd_(std::move(fd)) {}
  Result<void> read_at(uint64_t offset, std::span<uint8_t> out) override {
    size_t done = 0;
    // pread may give fewer bytes than asked for, so the loop goes on from `done` until the span is
    // full. A return of 0 means that the file is now shorter than fstat said.
    while (done < out.size()) {
      ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0)
        return fail(
            fmt::format("failed to read at offset {}: {}", offset + done, os_error_text(errno)));
      if (n == 0)
        return fail(fmt::format("the file ended early at offset {}", offset + done));
      done += static_cast<size_t>(n);
    }
    return {};
  }

 private:
  UniqueFd fd_;
};

std::string_view field_text(const Block& block, Field field) {
  std::string_view text(reinterpret_cast<const char*>(block.data()) + field.offset, field.length);
  // A field filled to its last byte has no NUL; find() then gives npos and substr() keeps the
  // whole field, such as a name of exactly 100 bytes.
  return text.substr(0, text.find('\0'));
}

// An octal number (leading spaces, digits, then only NULs and spaces) or a GNU base-256 one
// (first byte 0x80 or above). Sizes must stay below 2^63.
Result<uint64_t> parse_number(const Block& block, Field field, uint64_t at, std::string_view name) {
  const uint8_t* p = block.data() + field.offset;
  // In the base-256 form 0x80 marks the form and 0x40 the sign, so the first byte gives the number
  // only its low six bits.
  if (p[0] & 0x80) {
    if (p[0] & 0x40)
      return fail(
          fmt::format("negative number in the {} field of the header at offset {}", name, at));
    uint64_t value = p[0] & 0x3F;
    for (size_t i = 1; i < field.length; ++i) {
      // Checked before the shift: a value of at most 2^55 - 1 becomes at most 2^63 - 1 once the
      // next byte is added, while 2^55 would reach 2^63.
      if (value > (UINT64_C(1) << 55) - 1)
        return fail(
            fmt::format("number too large in the {} field of the header at offset {}", name, at));
      value = value << 8 | p[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < field.length && p[i] == ' ')
    ++i;
  // A field of only spaces and NULs gives 0. The longest field parsed here has 12 digits of 3
  // bits, 36 bits in all, so this loop cannot overflow.
  uint64_t value = 0;
  for (; i < field.length && p[i] >= '0' && p[i] <= '7'; ++i)
    value = value << 3 | static_cast<uint64_t>(p[i] - '0');
  // Any other byte fails here, including an '8' or '9', which ended the digit loop above.
  for (; i < field.length; ++i) {
    if (p[i] != '\0' && p[i] != ' ')
      return fail(fmt::format("invalid {} field in the header at offset {}", name, at));
  }
  return value;
}

// What pax 'x' records set for the entry after them.
struct PaxOverrides {
  std::optional<std::string> path;
  std::optional<uint64_t> size;
};

// Records "{length} {key}={value}\n", the length counting the whole record.
Result<void> parse_pax(std::string_view content, uint64_t at, PaxOverrides& pax) {
  auto bad = [at](std::string_view what) {
    return fail(fmt::format("bad pax record in the header at offset {}: {}", at, what));
  };
  size_t pos = 0;
  while (pos < content.size()) {
    std::string_view rest = content.substr(pos);
    size_t digits = 0;
    uint64_t length = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
      length = length * 10 + static_cast<uint64_t>(rest[digits] - '0');
      // Tested after each digit, so a long run of digits is refused before `length` can overflow.
      if (length > rest.size())
        return bad("a record runs past the end of the header");
      ++digits;
    }
    if (digits == 0 || digits == rest.size() || rest[digits] != ' ')
      return bad("a record does not start with its length");
    // The shortest record is its digits, a space and a newline. This also keeps `length - digits -
    // 2` below from wrapping around.
    if (length < digits + 2)
      return bad(fmt::format("record length {} is too short", length));
    std::string_view record = rest.substr(0, length);
    if (record.back() != '\n')
      return bad("a record does not end with a newline");
    // For "12 path=a/b\n" the length is 12 with 2 digits, which leaves the 12 - 2 - 2 = 8 bytes
    // "path=a/b".
    std::string_view key_value = record.substr(digits + 1, length - digits - 2);
    // Splits at the first '=', so a value may contain more of them.
    size_t equals = key_value.find('=');
    if (equals == std::string_view::npos)
      return bad("a record has no '='");
    std::string_view key = key_value.substr(0, equals), value = key_value.substr(equals + 1);
    if (key == "path") {
      // An empty path takes back one set by an earlier record, and the entry falls back to its
      // long name or header fields.
      pax.path = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (key == "size") {
      uint64_t size = 0;
      // Nineteen digits always fit in 64 bits, and the shift below then catches 2^63 and above.
      // For a longer or non-numeric value the sum is meaningless, but `ok` is already false.
      bool ok = !value.empty() && value.size() <= 19;
      for (char c : value) {
        ok = ok && c >= '0' && c <= '9';
        size = size * 10 + static_cast<uint64_t>(c - '0');
      }
      if (!ok || size >> 63)
        return bad("the size record is not a number below 2^63");
      pax.size = size;
    }
    pos += length;
  }
  return {};
}

}  // namespace

Reader::Reader(std::unique_ptr<Source> source) : source_(std::move(source)) {}
Reader::Reader(Reader&&) noexcept = default;
Reader& Reader::operator=(Reader&&) noexcept = default;
Reader::~Reader() = default;

Result<Reader> Reader::open(const std::filesystem::path& path) {
  // O_NONBLOCK so that a FIFO in place of the archive cannot block the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid())
    return fail(fmt::format("failed to open {}: {}", path.string(), os_error_text(errno)));
  return over_named_file(std::move(fd), path.string());
}

Result<Reader> Reader::over_file(UniqueFd fd) {
  return over_named_file(std::move(fd), "the archive");
}

Result<Reader> Reader::over_named_file(UniqueFd fd, std::string_view name) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0)
    return fail(fmt::format("failed to open {}: {}", name, os_error_text(errno)));
  // Only a regular file has a st_size that gives the length of its content. On either failure `fd`
  // goes out of scope here, which closes the descriptor.
  if (!S_ISREG(st.st_mode))
    return fail(fmt::format("{} is not a regular file", name));
  return Reader(std::make_unique<FileSource>(std::move(fd), static_cast<uint64_t>(st.st_size)));
}

Reader Reader::over_memory(std::span<const uint8_t> bytes) {
  return Reader(std::make_unique<MemorySource>(bytes));
}

Result<void> Reader::read_block(uint64_t offset, std::span<uint8_t> block, std::string_view what) {
  // Needs offset <= size(), or the subtraction would wrap around and let the read through.
  if (source_->size() - offset < kBlockSize)
    return fail(fmt::format("the archive ends inside {} at offset {}", what, offset));
  return source_->read_at(offset, block);
}

bool Reader::gzip_magic() {
  // Input that is too short or cannot be read counts as not gzip, so the first failure keeps its
  // own text.
  std::array<uint8_t, 2> magic{};
  return source_->size() >= magic.size() && source_->read_at(0, magic) && magic[0] == 0x1F &&
         magic[1] == 0x8B;
}

Result<std::string> Reader::read_extension(uint64_t header_offset, uint64_t size) {
  // Allocates `size` bytes at once, so read_next() first checks the size against kMaxExtensionSize
  // and against what the archive still holds.
  std::string content(size, '\0');
  auto bytes = std::span(reinterpret_cast<uint8_t*>(content.data()), content.size());
  if (auto read = source_->read_at(header_offset + kBlockSize, bytes); !read)
    return fail(read.error());
  return content;
}

Result<std::optional<Entry>> Reader::next() {
  // A cut entry was given as a success; its failure is raised here, on the call after it.
  if (cut_ && !failure_)
    failure_ = *cut_;
  if (failure_)
    return fail(*failure_);
  // Cleared before reading, so that read_content() finds no entry after a failure.
  current_.reset();
  auto entry = read_next();
  if (!entry)
    failure_ = entry.error();
  else
    current_ = *entry;
  return entry;
}

Result<std::optional<Entry>> Reader::read_next() {
  // Both live for a single call, which ends with one entry, so their values cannot reach the entry
  // after that.
  std::optional<std::string> long_name;
  PaxOverrides pax;
  // The offset of the last extension header read, while its entry is still to come.
  std::optional<uint64_t> pending;
  auto end_of_archive = [&]() -> Result<std::optional<Entry>> {
    if (pending)
      return fail(
          fmt::format("the archive ends after the extension header at offset {}", *pending));
    return std::nullopt;
  };

  for (;;) {
    const uint64_t at = next_header_;
    if (at == source_->size())
      return end_of_archive();
    Block block;
    if (auto read = read_block(at, block, "a header"); !read)
      return fail(at == 0 && gzip_magic() ? std::string(kGzipText) : read.error());
    // Must come before the checksum test: a zero block stores 0, but its sum is 256 because of the
    // eight spaces. next_header_ is not moved, so another call finds the end again.
    if (std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }))
      return end_of_archive();

    // No other field is used until the checksum matches.
    auto stored = parse_number(block, kChecksum, at, "checksum");
    if (!stored || (*stored != unsigned_checksum(block) &&
                    static_cast<int64_t>(*stored) != signed_checksum(block))) {
      if (at == 0 && gzip_magic())
        return fail(kGzipText);
      return fail(stored ? fmt::format("header checksum mismatch at offset {}", at)
                         : stored.error());
    }

    const char type = static_cast<char>(block[kTypeFlag]);
    auto header_size = parse_number(block, kSize, at, "size");
    if (!header_size)
      return fail(header_size.error());
    const bool extension = type == 'L' || type == 'K' || type == 'x' || type == 'g';
    // An extension header that stands between an 'x' header and its entry keeps its own size; the
    // pax size waits for the entry.
    const uint64_t size = !extension && pax.size ? *pax.size : *header_size;

    uint64_t content = at + kBlockSize;
    if (type == 'S' && block[kSparseIsExtended] != 0) {
      Block sparse;
      // Each block says whether another follows. The blocks are not part of `size`, so `content`
      // is moved past them before the size is applied.
      do {
        if (auto read = read_block(content, sparse, "a sparse map block"); !read)
          return fail(read.error());
        content += kBlockSize;
      } while (sparse[kSparseExtensionIsExtended] != 0);
    }
    // Checked before anything is allocated. 'K' and 'g' content has no such limit because it is
    // passed over and never read into memory.
    if ((type == 'L' || type == 'x') && size > kMaxExtensionSize)
      return fail(
          fmt::format("the extension header at offset {} claims {} bytes, over the limit of {}", at,
                      size, kMaxExtensionSize));
    // Neither side can wrap: `size` is below 2^63, and `content` is within the source. Padding
    // counts too: 10 bytes of content in a 1000-byte archive need 512 after the header, but 488
    // are left.
    if (padded_size(size) > source_->size() - content) {
      std::string cut =
          fmt::format("the archive ends inside the content of the entry at offset {}", at);
      // An entry is still given, so that its header can be judged; its content cannot be read.
      if (extension)
        return fail(std::move(cut));
      cut_ = std::move(cut);
    }
    next_header_ = cut_ ? source_->size() : content + padded_size(size);

    if (type == 'L' || type == 'x') {
      auto text = read_extension(at, size);
      if (!text)
        return fail(text.error());
      if (type == 'L') {
        // The stored name ends with a NUL, which is not part of the path.
        long_name = text->substr(0, text->find('\0'));
      } else if (auto parsed = parse_pax(*text, at, pax); !parsed) {
        return fail(parsed.error());
      }
    }
    if (extension) {
      // A 'g' header belongs to no particular entry, so an archive may end after one.
      if (type != 'g')
        pending = at;
      continue;
    }

    Entry entry{.type = type, .path = {}, .size = size, .offset = at};
    // The order of precedence is pax path, long name, then the header's own fields.
    if (pax.path) {
      entry.path = std::move(*pax.path);
    } else if (long_name) {
      entry.path = std::move(*long_name);
    } else {
      std::string_view name = field_text(block, kName);
      std::string_view magic(reinterpret_cast<const char*>(block.data()) + kMagicVersion.offset,
                             kMagicVersion.length);
      // The length is given because the magic contains a NUL. The literal is in two parts because
      // "\000" would be read as one octal escape.
      std::string_view prefix = magic == std::string_view(
                                             "ustar\0"
                                             "00",
                                             8)
                                    ? field_text(block, kPrefix)
                                    : "";
      entry.path = prefix.empty() ? std::string(name) : fmt::format("{}/{}", prefix, name);
    }
    content_ = content;
    return entry;
  }
}

Result<std::vector<uint8_t>> Reader::read_content() {
  if (!current_)
    return fail("there is no current entry to read");
  // Must come before the allocation: a cut entry may claim gigabytes, whereas any other size has
  // been checked against the source.
  if (cut_)
    return fail(*cut_);
  std::vector<uint8_t> bytes(current_->size);
  if (auto read = source_->read_at(content_, bytes); !read)
    return fail(read.error());
  return bytes;
}

}  // namespace qz::tar
