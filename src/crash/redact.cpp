#include "crash/redact.h"

#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace qz::crash {
namespace {

constexpr std::string_view kRedactedToken = "<redacted token>";
constexpr std::string_view kUserSegment = "<user>";

bool is_token_separator(char c) {
  return c == ' ' || c == '"' || c == '=' || c == '.';
}

bool is_path_separator(char c) {
  return c == '\\' || c == '/';
}

bool holds_token(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_token_separator(text[i]))
      continue;
    std::string_view piece = text.substr(start, i - start);
    if (piece.size() >= 16 && piece.starts_with("eyJ"))
      return true;
    start = i + 1;
  }
  return false;
}

// A valid UTF-8 text lower-cased character by character, with the way back from each lowered
// byte to the character it came from.
class Lowered {
 public:
  explicit Lowered(std::string_view text) : lower_at_(text.size() + 1, 0) {
    lowered_.reserve(text.size());
    from_.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
      const utf8::Scalar s = utf8::decode_at(text, i);
      lower_at_[i] = lowered_.size();
      const size_t before = lowered_.size();
      unicode::append_lower(lowered_, s.value);
      from_.insert(from_.end(), lowered_.size() - before, Span{i, i + s.length});
      i += s.length;
    }
    lower_at_[text.size()] = lowered_.size();
  }

  const std::string& text() const { return lowered_; }
  // Where the character that lowered byte `k` came from starts and ends in the text.
  size_t source_start(size_t k) const { return from_[k].start; }
  size_t source_end(size_t k) const { return from_[k].end; }
  // The lowered position of the text's character boundary `i`.
  size_t lowered_position(size_t i) const { return lower_at_[i]; }

 private:
  struct Span {
    size_t start, end;
  };
  std::string lowered_;
  std::vector<Span> from_;
  std::vector<size_t> lower_at_;  // set at character boundaries only
};

std::string redact_user_segments(const std::string& text) {
  constexpr std::string_view kWord = "users";
  const Lowered lower(text);
  const std::string& low = lower.text();
  std::string out;
  out.reserve(text.size());
  size_t p = 0;  // in the text, always at a character boundary
  while (true) {
    const size_t i = low.find(kWord, lower.lowered_position(p));
    if (i == std::string::npos) {
      out.append(text, p);
      return out;
    }
    // The word as the text spells it.
    const size_t end = lower.source_end(i + kWord.size() - 1);
    out.append(text, p, end - p);
    p = end;
    const size_t after = i + kWord.size();
    if (i > 0 && is_path_separator(low[i - 1]) && after < low.size() &&
        is_path_separator(low[after])) {
      // A separator is a character of its own, so the text holds it at `end`.
      out += text[end];
      out += kUserSegment;
      const size_t next = text.find_first_of("\\/", end + 1);
      p = next == std::string::npos ? text.size() : next;
    }
  }
}

// Whether lower-casing leaves nothing that the later steps replace: an ASCII text lower-cases
// byte by byte, and one without "users" or a needle comes out of them as it went in.
bool plainly_untouched(std::string_view text, std::span<const RedactionPair> pairs) {
  std::string low(text);
  for (char& c : low) {
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
    c = ascii_lower(c);
  }
  if (low.find("users") != std::string::npos)
    return false;
  for (const RedactionPair& pair : pairs) {
    if (!pair.needle.empty() && low.find(pair.needle) != std::string::npos)
      return false;
  }
  return true;
}

std::string replace_needle(const std::string& text, const RedactionPair& pair) {
  const Lowered lower(text);
  const std::string& low = lower.text();
  std::string out;
  size_t p = 0;  // in the text
  size_t from = 0;
  while (true) {
    const size_t i = low.find(pair.needle, from);
    if (i == std::string::npos)
      break;
    // Every character the match touches is replaced.
    const size_t start = lower.source_start(i);
    const size_t end = lower.source_end(i + pair.needle.size() - 1);
    out.append(text, p, start - p);
    out += pair.replacement;
    p = end;
    from = lower.lowered_position(end);
  }
  out.append(text, p);
  return out;
}

}  // namespace

RedactionPair make_redaction_pair(std::string_view value, std::string_view replacement) {
  const std::string valid = utf8::to_valid_lossy(value);
  std::string needle;
  for (size_t i = 0; i < valid.size();) {
    const utf8::Scalar s = utf8::decode_at(valid, i);
    unicode::append_lower(needle, s.value);
    i += s.length;
  }
  return {std::move(needle), std::string(replacement)};
}

std::string redact_text(std::string_view raw, std::span<const RedactionPair> pairs) {
  std::string text = utf8::to_valid_lossy(raw);
  if (holds_token(text))
    return std::string(kRedactedToken);
  if (plainly_untouched(text, pairs))
    return text;
  text = redact_user_segments(text);
  for (const RedactionPair& pair : pairs) {
    if (!pair.needle.empty())
      text = replace_needle(text, pair);
  }
  return text;
}

}  // namespace qz::crash
