#include "crash/span_scanner.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/euc_kr.h"
#include "base/utf8.h"
#include "crash/text_classes.h"

namespace qz::crash {
namespace {

enum Kind : uint8_t { kNone, kUtf16, kAscii, kCp949 };

// How far past the offset asked about the runs are judged at once.
constexpr size_t kReachStep = 4096;

// The byte and unit classes of text_classes.h looked up in tables: the scan tests every byte of
// a span, mostly noise, where the chains of comparisons branch at random.
constexpr std::array<bool, 256> kContinuesText = [] {
  std::array<bool, 256> table{};
  for (size_t b = 0; b < 256; ++b)
    table[b] = continues_single_byte_text(static_cast<uint8_t>(b));
  return table;
}();

struct CollectedUnits {
  CollectedUnits() {
    for (size_t u = 0; u < table.size(); ++u)
      table[u] = is_collected_unit(static_cast<uint16_t>(u));
  }
  std::array<bool, 65536> table;
};
const CollectedUnits kCollected;

// One step of a decoding: the character that starts at a position and the position where the
// decoding goes on.
struct Link {
  uint32_t next;  // kBroken when no well-formed character starts here
  char32_t c;
};
constexpr uint32_t kBroken = UINT32_MAX;

// Judges every start of a set of decodings that share one end. Position i < n holds the
// character decoded there and the position after it (at most n), so the decoding from i is its
// character followed by the decoding from `next`, up to n. The links form a tree rooted at n;
// counts that add up (length, word characters, Hangul next to letters) are carried from each
// position's parent, and the distinct and most frequent characters come from one depth-first
// walk that adds a character on the way down and takes it away on the way up.
class Judge {
 public:
  Judge() : count_(kAllowedCharCount, 0) {}

  // plausible[i], i < links.size(): the decoding from i reaches the end without a malformed
  // step, and `is_plausible_text` accepts its text.
  void judge(std::span<const Link> links, std::vector<uint8_t>& plausible) {
    const size_t n = links.size();
    plausible.assign(n, 0);
    clean_.resize(n + 1);
    length_.resize(n + 1);
    words_.resize(n + 1);
    bad_after_.resize(n + 1);
    bad_first_.resize(n + 1);
    clean_[n] = 1;
    length_[n] = words_[n] = 0;
    bad_after_[n] = 0;
    // clean: well-formed to the end and every character allowed; a text without that is never
    // plausible, so the walk below skips it and everything that goes through it.
    for (size_t i = n; i-- > 0;) {
      const Link l = links[i];
      if (l.next == kBroken || !clean_[l.next] || allowed_char_slot(l.c) < 0) {
        clean_[i] = 0;
        continue;
      }
      const uint32_t p = l.next;
      clean_[i] = 1;
      length_[i] = length_[p] + 1;
      words_[i] = words_[p] + (is_word_char(l.c) ? 1 : 0);
      if (p == n) {
        bad_after_[i] = bad_first_[i] = 0;
        continue;
      }
      // The character at p is no longer the first: its left neighbour is l.c.
      const char32_t c = links[p].c;
      const uint32_t q = links[p].next;
      const bool right_hangul = q != n && is_hangul(links[q].c);
      const bool right_alnum = q != n && is_ascii_alnum(links[q].c);
      const bool bad_p =
          is_hangul(c) && !is_hangul(l.c) && !right_hangul && (is_ascii_alnum(l.c) || right_alnum);
      bad_after_[i] = bad_p || bad_after_[p];
      // As the first character, l.c has only its right neighbour c.
      bad_first_[i] = is_hangul(l.c) && is_ascii_alnum(c);
    }

    constexpr uint32_t kNoChild = UINT32_MAX;
    constexpr uint32_t kLeave = 1u << 31;
    head_.assign(n + 1, kNoChild);
    sibling_.resize(n);
    most_before_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      if (clean_[i]) {
        sibling_[i] = head_[links[i].next];
        head_[links[i].next] = static_cast<uint32_t>(i);
      }
    }
    stack_.clear();
    for (uint32_t c = head_[n]; c != kNoChild; c = sibling_[c])
      stack_.push_back(c);
    uint32_t distinct = 0, most = 0;
    while (!stack_.empty()) {
      const uint32_t top = stack_.back();
      stack_.pop_back();
      if (top & kLeave) {
        const uint32_t i = top & ~kLeave;
        if (--count_[allowed_char_slot(links[i].c)] == 0)
          --distinct;
        most = most_before_[i];
        continue;
      }
      const uint32_t i = top;
      const uint32_t seen = ++count_[allowed_char_slot(links[i].c)];
      distinct += seen == 1 ? 1 : 0;
      most_before_[i] = most;
      most = std::max(most, seen);
      const uint32_t length = length_[i];
      plausible[i] = length >= 4 && 2 * words_[i] > length - 1 && distinct >= 3 &&
                     5 * most <= 3 * length && !bad_first_[i] && !bad_after_[i];
      stack_.push_back(i | kLeave);
      for (uint32_t c = head_[i]; c != kNoChild; c = sibling_[c])
        stack_.push_back(c);
    }
  }

 private:
  std::vector<uint8_t> clean_, bad_after_, bad_first_;
  std::vector<uint32_t> length_, words_, head_, sibling_, most_before_, stack_;
  std::vector<uint32_t> count_;  // by allowed_char_slot, all 0 between calls
};

uint16_t unit_at(std::span<const uint8_t> bytes, size_t i, bool big_endian) {
  return big_endian ? static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1])
                    : static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8);
}

bool is_surrogate(uint16_t u) {
  return u >= 0xD800 && u <= 0xDFFF;
}

}  // namespace

// Runs are found and judged only as far as the offsets asked about need: every candidate at an
// offset comes from a run that starts at or before it. A UTF-16 candidate wins at an offset
// whichever run is judged first: a single-byte run leaves an offset the UTF-16 trial has taken,
// and a UTF-16 run judged later writes over what it finds.
class SpanScanner::Finder {
 public:
  Finder(std::span<const uint8_t> span, std::vector<uint32_t>& consumed, std::vector<uint8_t>& kind)
      : span_(span), consumed_(consumed), kind_(kind) {}

  // Judges every run that starts before `limit`.
  void reach(size_t limit) {
    limit = std::min(limit, span_.size());
    while (single_next_ < limit) {
      if (!kContinuesText[span_[single_next_]]) {
        ++single_next_;
        continue;
      }
      const size_t start = single_next_;
      size_t end = start;
      while (end < span_.size() && kContinuesText[span_[end]])
        ++end;
      single_next_ = end;
      if (end < span_.size() && span_[end] == 0 && end - start >= 4)
        judge_single_byte_run(span_.subspan(start, end - start), start);
    }
    reach_utf16(0, limit);
    reach_utf16(1, limit);
  }

 private:
  // The UTF-16 trial from every offset of one parity whose run starts before `limit`: each run
  // of collected units that a 0 unit ends is one chain, judged at once.
  void reach_utf16(size_t parity, size_t limit) {
    if (span_.size() < parity + 2)
      return;
    const size_t units = (span_.size() - parity) / 2;
    auto unit = [&](size_t j) { return unit_at(span_, parity + 2 * j, false); };
    size_t& j = utf16_next_[parity];
    while (j < units && parity + 2 * j < limit) {
      if (!kCollected.table[unit(j)]) {
        ++j;
        continue;
      }
      const size_t start = j;
      while (j < units && kCollected.table[unit(j)])
        ++j;
      if (j == units || unit(j) != 0 || j - start < 4)
        continue;
      const size_t n = j - start;
      links_.resize(n);
      for (size_t t = 0; t < n; ++t)
        links_[t] = {static_cast<uint32_t>(t + 1), unit(start + t)};
      judge_.judge(links_, plausible_);
      for (size_t t = 0; t < n; ++t) {
        if (!plausible_[t])
          continue;
        const size_t offset = parity + 2 * (start + t);
        consumed_[offset] = static_cast<uint32_t>(2 * (n - t) + 2);
        kind_[offset] = kUtf16;
      }
    }
  }

  void judge_single_byte_run(std::span<const uint8_t> run, size_t at) {
    const size_t n = run.size();
    links_.resize(n);
    for (size_t t = 0; t < n; ++t) {
      const uint8_t x = run[t];
      if (x < 0x80) {
        links_[t] = {static_cast<uint32_t>(t + 1), x};
      } else {
        const char32_t c = t + 1 < n ? euc_kr::decode_pair(x, run[t + 1]) : 0;
        links_[t] = {c != 0 ? static_cast<uint32_t>(t + 2) : kBroken, c};
      }
    }
    judge_.judge(links_, plausible_);

    bool utf8_mark = false, be_mark = false, le_mark = false;
    for (size_t t = 0; t + 2 <= n; ++t) {
      utf8_mark =
          utf8_mark || (t + 3 <= n && run[t] == 0xEF && run[t + 1] == 0xBB && run[t + 2] == 0xBF);
      be_mark = be_mark || (run[t] == 0xFE && run[t + 1] == 0xFF);
      le_mark = le_mark || (run[t] == 0xFF && run[t + 1] == 0xFE);
    }
    if (utf8_mark)
      judge_utf8(run, utf8_plausible_);
    if (be_mark)
      judge_utf16(run, true, be_plausible_);
    if (le_mark)
      judge_utf16(run, false, le_plausible_);

    bool high = false;  // a byte above 0x80 from t to the run's end
    for (size_t t = n; t-- > 0;) {
      high = high || run[t] > 0x80;
      const size_t offset = at + t;
      if (kind_[offset] != kNone || n - t < 4)
        continue;
      bool found;
      if (!high)
        found = plausible_[t];  // plain ASCII decodes to itself in EUC-KR
      else if (utf8_mark && run[t] == 0xEF && run[t + 1] == 0xBB && run[t + 2] == 0xBF)
        found = t + 3 < n && utf8_plausible_[t + 3];
      else if (be_mark && run[t] == 0xFE && run[t + 1] == 0xFF)
        found = t + 2 < n && be_plausible_[t + 2];
      else if (le_mark && run[t] == 0xFF && run[t + 1] == 0xFE)
        found = t + 2 < n && le_plausible_[t + 2];
      else
        found = plausible_[t];
      if (found) {
        consumed_[offset] = static_cast<uint32_t>(n - t + 1);
        kind_[offset] = high ? kCp949 : kAscii;
      }
    }
  }

  void judge_utf8(std::span<const uint8_t> run, std::vector<uint8_t>& plausible) {
    const std::string_view text(reinterpret_cast<const char*>(run.data()), run.size());
    links_.resize(run.size());
    for (size_t t = 0; t < run.size(); ++t) {
      const utf8::Scalar s = utf8::decode_at(text, t);
      // U+FFFD, read or standing for a malformed sequence, is never in a plausible text.
      links_[t] = {s.value == utf8::kReplacement ? kBroken : static_cast<uint32_t>(t + s.length),
                   s.value};
    }
    judge_.judge(links_, plausible);
  }

  // Characters above U+FFFF are never in a plausible text, so a surrogate breaks the chain
  // whether or not it has its other half.
  void judge_utf16(std::span<const uint8_t> run, bool big_endian, std::vector<uint8_t>& plausible) {
    links_.resize(run.size());
    for (size_t t = 0; t < run.size(); ++t) {
      const uint16_t u = t + 2 <= run.size() ? unit_at(run, t, big_endian) : 0xD800;
      links_[t] = {is_surrogate(u) ? kBroken : static_cast<uint32_t>(t + 2), u};
    }
    judge_.judge(links_, plausible);
  }

  std::span<const uint8_t> span_;
  std::vector<uint32_t>& consumed_;
  std::vector<uint8_t>& kind_;
  size_t single_next_ = 0;         // where the next single-byte run is looked for
  size_t utf16_next_[2] = {0, 0};  // per parity, the unit where the next run is looked for
  Judge judge_;
  std::vector<Link> links_;
  std::vector<uint8_t> plausible_, utf8_plausible_, be_plausible_, le_plausible_;
};

SpanScanner::SpanScanner(std::span<const uint8_t> span)
    : span_(span),
      consumed_(span.size(), 0),
      kind_(span.size(), kNone),
      finder_(std::make_unique<Finder>(span_, consumed_, kind_)) {}

SpanScanner::~SpanScanner() = default;

void SpanScanner::reach(size_t offset) const {
  if (offset >= reached_) {
    // Ahead by a step at a time: a walk that asks offset after offset pays for no call per byte.
    reached_ = std::min(span_.size(), std::max(offset + 1, reached_ + kReachStep));
    finder_->reach(reached_);
  }
}

size_t SpanScanner::consumed_at(size_t offset) const {
  reach(offset);
  return consumed_[offset];
}

std::optional<StringCandidate> SpanScanner::candidate_at(size_t offset) const {
  reach(offset);
  const size_t consumed = consumed_[offset];
  switch (kind_[offset]) {
    case kUtf16:
      return StringCandidate{decode_utf16_candidate_text(span_.subspan(offset, consumed - 2)),
                             kUtf16Label, consumed};
    case kAscii:
    case kCp949: {
      const bool ascii = kind_[offset] == kAscii;
      std::optional<std::string> text =
          decode_single_byte_candidate_text(span_.subspan(offset, consumed - 1), ascii);
      if (!text)
        return std::nullopt;
      return StringCandidate{std::move(*text), ascii ? kAsciiLabel : kCp949Label, consumed};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace qz::crash
