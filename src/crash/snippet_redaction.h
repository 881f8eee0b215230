// Redaction of the bytes of a memory snippet before they leave the machine: the player's user and
// host names, user path segments and token-like texts are masked, and the scrambled bodies of the
// game's crash-info blocks are zeroed.
//
// Matching runs over a lower-cased copy of the bytes (ASCII capitals only), finds the matches of
// each needle form without overlap, and records mask ranges in this order:
// 1. each redaction pair (user, then host) in its narrow form (EUC-KR, a character it cannot map
//    written as "&#<decimal>;"), then its UTF-8 bytes when they differ from that, then its UTF-16
//    form (`utf16le_bytes`);
// 2. in the narrow form, then in the UTF-16 form: after each "\users\" and then each "/users/",
//    the user-name segment (up to 64 characters, ending before '/', '\' or a character below
//    0x80 that is not printable ASCII; even an empty one); then each token starting with "eyj"
//    in any case (characters A-Z, a-z, 0-9, '-', '.', '_', at most 8192) when it is at least 16
//    characters long.
// Masks are applied in that order: a narrow range becomes '*' bytes, a UTF-16 range '*', 0 units
// counted from the range's own start. Last, the bytes 16 to 715 after each block address are
// zeroed; the block's magic stays.
//
// A piece is redacted inside a window: the memory around it, as far as it runs without a gap, so
// that a name, segment or token cut by the piece's ends is seen whole and its part inside the
// piece masked. Every match that can touch the piece starts within `lookback()` bytes before it,
// or, for a token, within the run of token characters that ends at the piece (see
// `wants_wider_window`); none reads further than `lookahead()` bytes after it to decide.
//
// Threads: a SnippetRedaction never changes once made; any number of threads may use it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crash/redact.h"

namespace qz::crash {

enum class MaskForm : uint8_t { narrow, utf16 };

// A range to mask, in offsets of the window it was found in.
struct MaskRange {
  size_t start = 0;
  size_t end = 0;
  MaskForm form = MaskForm::narrow;
  bool operator==(const MaskRange&) const = default;
};

class SnippetRedaction {
 public:
  // A token touching a piece starts at most this many bytes before it.
  static constexpr size_t kTokenLookback = 2 * 8191 + 1;

  explicit SnippetRedaction(std::span<const RedactionPair> pairs);

  // Bytes a window should hold before and after its piece.
  size_t lookback() const { return lookback_; }
  size_t lookahead() const { return lookahead_; }

  // Whether token characters (narrow or UTF-16 at either byte parity) run from the piece's start
  // back to the window's start within `kTokenLookback`, so that a token touching the piece may
  // start before the window: the window should then begin up to `kTokenLookback` bytes before
  // the piece, where memory allows.
  bool wants_wider_window(std::span<const uint8_t> window, size_t piece_begin) const;

  // The mask ranges, in the order they apply, that meet the piece [piece_begin, piece_end) of
  // `window`. Ranges are not clipped to the piece.
  std::vector<MaskRange> masks(std::span<const uint8_t> window,
                               size_t piece_begin,
                               size_t piece_end) const;

  // The piece's bytes redacted. `window_address` is the address of the window's first byte;
  // `blocks` are the addresses of the crash-info blocks found.
  std::vector<uint8_t> redact(std::span<const uint8_t> window,
                              size_t piece_begin,
                              size_t piece_end,
                              uint64_t window_address,
                              std::span<const uint64_t> blocks) const;

 private:
  enum class Kind : uint8_t { needle, marker, token };
  struct Form {
    std::vector<uint8_t> bytes;  // ASCII capitals lower-cased
    MaskForm mask;
    Kind kind;
  };

  void add(std::vector<uint8_t> bytes, MaskForm mask, Kind kind);
  void record(std::span<const uint8_t> window,
              const Form& form,
              size_t at,
              std::vector<MaskRange>& out) const;

  std::vector<Form> forms_;
  // Bit (b0 | b1 << 8) is set when some form can start with the raw bytes b0, b1.
  std::vector<uint64_t> two_byte_filter_;
  // The forms by the lower-cased value of their first byte.
  std::array<std::vector<uint16_t>, 256> by_first_;
  bool has_one_byte_form_ = false;
  size_t lookback_ = 0;
  size_t lookahead_ = 0;
};

}  // namespace qz::crash
