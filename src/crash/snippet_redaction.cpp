/*
 * Finds names, path segments and token-like texts in a window of memory and overwrites the part of
 * each that lies in one piece. The constructor turns every text to look for into a lower-cased
 * byte form, filed under its first byte and in a filter on its first two. For a piece, masks walks
 * the window once, compares the forms the filter lets through and has record turn matches into
 * ranges. redact writes these into a copy, so no mask changes what a later match sees.
 */
#include "crash/snippet_redaction.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "base/euc_kr.h"
#include "crash/memory_strings.h"

namespace qz::crash {
namespace {

constexpr size_t kSegmentLimit = 64;  // characters of a user-name segment
constexpr size_t kTokenLimit = 8192;  // characters of a token
constexpr size_t kTokenMinimum = 16;  // characters of a token that is masked
constexpr uint8_t kMaskByte = '*';

// The markers and the token prefix must be lower case: their UTF-16 forms reach add without
// folding, and a capital there would never equal a folded window byte.
constexpr std::string_view kMarkers[] = {"\\users\\", "/users/"};
constexpr std::string_view kTokenPrefix = "eyj";

constexpr uint8_t lower(uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + ('a' - 'A')) : b;
}

constexpr std::array<uint8_t, 256> make_lower_table() {
  std::array<uint8_t, 256> table{};
  for (size_t b = 0; b < 256; ++b)
    table[b] = lower(static_cast<uint8_t>(b));
  return table;
}
constexpr std::array<uint8_t, 256> kLower = make_lower_table();

constexpr bool is_token_char(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// A segment character: not a path separator, and printable ASCII or 0x80 and above.
constexpr bool continues_segment(uint32_t c) {
  return c != '/' && c != '\\' && (c >= 0x80 || (c >= 0x20 && c <= 0x7E));
}

size_t unit_size(MaskForm form) {
  return form == MaskForm::utf16 ? 2 : 1;
}

// The character of `form` at `at`; the caller has checked that its bytes lie in `bytes`.
uint32_t char_at(std::span<const uint8_t> bytes, size_t at, MaskForm form) {
  return form == MaskForm::utf16 ? static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8)
                                 : bytes[at];
}

// Where a run of characters of `form` that satisfy `keep` ends, starting at `at`, after at most
// `limit` of them or at the end of `bytes`.
template <class Keep>
size_t run_end(std::span<const uint8_t> bytes, size_t at, MaskForm form, size_t limit, Keep keep) {
  // The start must not lie past the end of the bytes, or the unsigned subtraction below would
  // wrap. A lone last byte is not read as a UTF-16 unit.
  const size_t unit = unit_size(form);
  size_t count = 0;
  while (count < limit && bytes.size() - at >= unit && keep(char_at(bytes, at, form))) {
    at += unit;
    ++count;
  }
  return at;
}

std::vector<uint8_t> lowered(std::string_view text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  for (uint8_t& b : out)
    b = lower(b);
  return out;
}

std::vector<uint8_t> lowered(std::vector<uint8_t> bytes) {
  for (uint8_t& b : bytes)
    b = lower(b);
  return bytes;
}

// Clips the range to the piece but counts parity from the range's own start: a UTF-16 range from
// 10, with the piece at 13, writes 0 at 13 and '*' at 14.
void apply(const MaskRange& mask, size_t piece_begin, size_t piece_end, std::span<uint8_t> piece) {
  const size_t from = std::max(mask.start, piece_begin);
  const size_t to = std::min(mask.end, piece_end);
  for (size_t i = from; i < to; ++i) {
    const bool even = mask.form == MaskForm::narrow || (i - mask.start) % 2 == 0;
    piece[i - piece_begin] = even ? kMaskByte : 0;
  }
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace

SnippetRedaction::SnippetRedaction(std::span<const RedactionPair> pairs)
    : two_byte_filter_(65536 / 64, 0) {
  for (const RedactionPair& pair : pairs) {
    if (pair.needle.empty())
      continue;
    const std::vector<uint8_t> narrow = lowered(euc_kr::encode_html(pair.needle));
    const std::vector<uint8_t> utf8 = lowered(pair.needle);
    add(narrow, MaskForm::narrow, Kind::needle);
    if (utf8 != narrow)
      add(utf8, MaskForm::narrow, Kind::needle);
    // Folding works on single bytes, so either half of a UTF-16 unit may change; the window's
    // bytes go through the same mapping, so the two still agree.
    add(lowered(utf16le_bytes(pair.needle)), MaskForm::utf16, Kind::needle);
  }
  for (MaskForm form : {MaskForm::narrow, MaskForm::utf16}) {
    for (std::string_view marker : kMarkers) {
      add(form == MaskForm::narrow ? lowered(marker) : utf16le_bytes(marker), form, Kind::marker);
    }
    add(form == MaskForm::narrow ? lowered(kTokenPrefix) : utf16le_bytes(kTokenPrefix), form,
        Kind::token);
  }
  // Every fixed-length match that can touch a piece, and the first 16 characters of a token.
  for (const Form& form : forms_) {
    const size_t size = form.bytes.size();
    if (form.kind == Kind::needle) {
      lookback_ = std::max(lookback_, size - 1);
      lookahead_ = std::max(lookahead_, size - 1);
    } else if (form.kind == Kind::marker) {
      lookback_ = std::max(lookback_, size + kSegmentLimit * unit_size(form.mask) - 1);
    } else {
      // A token starting on the piece's last byte needs the bytes after it to prove its minimum
      // length, 31 of them in UTF-16.
      lookahead_ = std::max(lookahead_, kTokenMinimum * unit_size(form.mask) - 1);
    }
  }
}

void SnippetRedaction::add(std::vector<uint8_t> bytes, MaskForm mask, Kind kind) {
  if (bytes.empty())
    return;
  const auto index = static_cast<uint16_t>(forms_.size());
  const uint8_t first = bytes[0];
  by_first_[first].push_back(index);
  // The raw bytes that lower-case to a form's first two bytes.
  auto raw = [](uint8_t b) {
    std::vector<uint8_t> out = {b};
    if (b >= 'a' && b <= 'z')
      out.push_back(static_cast<uint8_t>(b - ('a' - 'A')));
    return out;
  };
  // The scan tests raw bytes against the filter, so each mix of cases needs its bit: "eyj" sets
  // four, for ey, eY, Ey and EY.
  for (uint8_t b0 : raw(first)) {
    if (bytes.size() == 1) {
      has_one_byte_form_ = true;
      for (size_t b1 = 0; b1 < 256; ++b1)
        two_byte_filter_[(b0 | b1 << 8) / 64] |= uint64_t{1} << ((b0 | b1 << 8) % 64);
      continue;
    }
    for (uint8_t b1 : raw(bytes[1])) {
      const size_t bit = b0 | static_cast<size_t>(b1) << 8;
      two_byte_filter_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
  forms_.push_back({std::move(bytes), mask, kind});
}

bool SnippetRedaction::wants_wider_window(std::span<const uint8_t> window,
                                          size_t piece_begin) const {
  if (piece_begin >= kTokenLookback)
    return false;  // the window already reaches as far as any token can start
  // Narrow characters before the piece.
  size_t at = piece_begin;
  while (at > 0 && is_token_char(window[at - 1]))
    --at;
  // A piece at the window's very start also ends here, since nothing is known of the bytes before
  // it.
  if (at == 0)
    return true;
  // UTF-16 units ending at the piece's start, and units that hold its first byte.
  for (size_t end : {piece_begin, piece_begin + 1}) {
    if (end > window.size())
      continue;
    at = end;
    while (at >= 2 && is_token_char(char_at(window, at - 2, MaskForm::utf16)))
      at -= 2;
    // One byte left over may be the second half of a unit that begins before the window, so it
    // counts as reaching the start.
    if (at < 2)
      return true;
  }
  return false;
}

void SnippetRedaction::record(std::span<const uint8_t> window,
                              const Form& form,
                              size_t at,
                              std::vector<MaskRange>& out) const {
  const size_t unit = unit_size(form.mask);
  switch (form.kind) {
    case Kind::needle:
      out.push_back({at, at + form.bytes.size(), form.mask});
      return;
    case Kind::marker: {
      const size_t start = at + form.bytes.size();
      const size_t end = run_end(window, start, form.mask, kSegmentLimit, continues_segment);
      if (end > start)
        out.push_back({start, end, form.mask});
      return;
    }
    case Kind::token: {
      // The run includes the prefix, so those three characters count towards both limits; a run of
      // 15 characters is left unmasked.
      const size_t end = run_end(window, at, form.mask, kTokenLimit, is_token_char);
      if (end - at >= kTokenMinimum * unit)
        out.push_back({at, end, form.mask});
      return;
    }
  }
}

std::vector<MaskRange> SnippetRedaction::masks(std::span<const uint8_t> window,
                                               size_t piece_begin,
                                               size_t piece_end) const {
  // Matches are found per form without overlap, left to right from the window's start; a match
  // starting at or after the piece's end cannot touch it.
  std::vector<std::vector<MaskRange>> found(forms_.size());
  // Where each form's next match may start: "aa" in "aaa" matches at 0, which sets this to 2 and
  // rules out the match at 1.
  std::vector<size_t> next(forms_.size(), 0);
  const uint8_t* bytes = window.data();
  const size_t n = window.size();
  const size_t stop = std::min(piece_end, n);
  auto try_forms = [&](size_t i) {
    for (uint16_t f : by_first_[kLower[bytes[i]]]) {
      const Form& form = forms_[f];
      const size_t size = form.bytes.size();
      if (i < next[f] || n - i < size)
        continue;
      size_t k = 1;
      while (k < size && kLower[bytes[i + k]] == form.bytes[k])
        ++k;
      if (k < size)
        continue;
      // Only the form's own bytes are stepped over, so a second "eyj" inside a token gets its own
      // range, with the length limit counted afresh.
      next[f] = i + size;
      record(window, form, i, found[f]);
    }
  };
  const uint64_t* filter = two_byte_filter_.data();
  // The filter reads the byte after i, so the window's last byte is left out; for an empty window
  // n - 1 would wrap.
  const size_t pairs_end = n == 0 ? 0 : std::min(stop, n - 1);
  for (size_t i = 0; i < pairs_end; ++i) {
    const size_t bit = bytes[i] | static_cast<size_t>(bytes[i + 1]) << 8;
    if ((filter[bit / 64] >> (bit % 64)) & 1)
      try_forms(i);
  }
  // The window's last byte has no successor, so only a one-byte form can still match there.
  if (has_one_byte_form_ && pairs_end < stop)
    try_forms(pairs_end);
  std::vector<MaskRange> out;
  // Going form by form, not by offset, keeps the order in which the forms were added; where ranges
  // overlap, the later one decides the byte.
  for (const std::vector<MaskRange>& list : found) {
    for (const MaskRange& mask : list) {
      if (mask.end > piece_begin && mask.start < piece_end)
        out.push_back(mask);
    }
  }
  return out;
}

std::vector<uint8_t> SnippetRedaction::redact(std::span<const uint8_t> window,
                                              size_t piece_begin,
                                              size_t piece_end,
                                              uint64_t window_address,
                                              std::span<const uint64_t> blocks) const {
  // Needs piece_begin <= piece_end <= window.size(); masks stops at the window's end by itself,
  // but this copy does not.
  std::vector<uint8_t> piece(window.begin() + static_cast<std::ptrdiff_t>(piece_begin),
                             window.begin() + static_cast<std::ptrdiff_t>(piece_end));
  for (const MaskRange& mask : masks(window, piece_begin, piece_end))
    apply(mask, piece_begin, piece_end, piece);
  const uint64_t first = saturating_add(window_address, piece_begin);
  const uint64_t last = saturating_add(first, piece.size());
  for (uint64_t block : blocks) {
    // A block that begins before the piece still has its share zeroed: block 0x1000 with a 64-byte
    // piece at 0x1200 clears 0x1200 up to 0x1240. Without saturation, a block near the top of the
    // address space could wrap to a small end address and keep its bytes.
    const uint64_t from = std::max(saturating_add(block, 16), first);
    const uint64_t to = std::min(saturating_add(block, 716), last);
    for (uint64_t a = from; a < to; ++a)
      piece[a - first] = 0;
  }
  return piece;
}

}  // namespace qz::crash
