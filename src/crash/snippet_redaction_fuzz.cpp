// The redaction of a piece inside its window with fuzzed bytes, needles and cut points. The input
// is: a byte n, n needle bytes, a byte m, m needle bytes, two bytes that place the piece's start
// and end in the window, then the window. Masks stay in the piece (each byte the same, '*' or 0),
// reads stay in the window (a buffer of exactly its size), and when the window is the piece alone
// and the needles are ASCII, the result equals a plain transcription of the rules: one search
// after the other in a lower-cased copy, with the standard library's substring search.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "crash/memory_strings.h"
#include "crash/snippet_redaction.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qz::crash::MaskForm;

std::string take(std::string_view& in) {
  if (in.empty())
    return {};
  const size_t n = std::min<size_t>(static_cast<unsigned char>(in[0]) % 16, in.size() - 1);
  std::string out(in.substr(1, n));
  in.remove_prefix(1 + n);
  return out;
}

uint8_t lower(uint8_t b) {
  return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b;
}

bool token_char(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool segment_char(uint32_t c) {
  return c != '/' && c != '\\' && (c >= 0x80 || (c >= 0x20 && c <= 0x7E));
}

// The rules applied to `piece` alone.
Bytes reference(const Bytes& piece, const std::vector<std::string>& needles) {
  const std::string search = [&] {
    std::string s(piece.begin(), piece.end());
    for (char& c : s)
      c = static_cast<char>(lower(static_cast<uint8_t>(c)));
    return s;
  }();
  struct Mask {
    size_t start, end;
    MaskForm form;
  };
  std::vector<Mask> masks;
  auto each_match = [&](const Bytes& form, auto&& on_match) {
    std::string needle(form.begin(), form.end());
    for (char& c : needle)
      c = static_cast<char>(lower(static_cast<uint8_t>(c)));
    for (size_t at = search.find(needle); at != std::string::npos;
         at = search.find(needle, at + needle.size()))
      on_match(at, needle.size());
  };
  auto run = [&](size_t at, MaskForm form, size_t limit, auto keep) {
    const size_t unit = form == MaskForm::utf16 ? 2 : 1;
    size_t count = 0;
    while (count < limit && piece.size() - at >= unit) {
      const uint32_t c = unit == 2 ? piece[at] | piece[at + 1] << 8 : piece[at];
      if (!keep(c))
        break;
      at += unit;
      ++count;
    }
    return at;
  };
  for (const std::string& needle : needles) {
    if (needle.empty())
      continue;
    each_match(Bytes(needle.begin(), needle.end()), [&](size_t at, size_t n) {
      masks.push_back({at, at + n, MaskForm::narrow});
    });
    each_match(qz::crash::utf16le_bytes(needle), [&](size_t at, size_t n) {
      masks.push_back({at, at + n, MaskForm::utf16});
    });
  }
  for (MaskForm form : {MaskForm::narrow, MaskForm::utf16}) {
    auto encode = [&](std::string_view text) {
      return form == MaskForm::narrow ? Bytes(text.begin(), text.end())
                                      : qz::crash::utf16le_bytes(text);
    };
    for (std::string_view marker : {"\\users\\", "/users/"}) {
      each_match(encode(marker), [&](size_t at, size_t n) {
        masks.push_back({at + n, run(at + n, form, 64, segment_char), form});
      });
    }
    const size_t unit = form == MaskForm::utf16 ? 2 : 1;
    each_match(encode("eyj"), [&](size_t at, size_t) {
      const size_t end = run(at, form, 8192, token_char);
      if (end - at >= 16 * unit)
        masks.push_back({at, end, form});
    });
  }
  Bytes out = piece;
  for (const Mask& m : masks) {
    for (size_t i = m.start; i < m.end; ++i)
      out[i] = m.form == MaskForm::narrow || (i - m.start) % 2 == 0 ? '*' : 0;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> needles = {take(in), take(in)};
  if (in.size() < 2)
    return 0;
  const size_t cut_a = static_cast<uint8_t>(in[0]), cut_b = static_cast<uint8_t>(in[1]);
  in.remove_prefix(2);
  const Bytes window(in.begin(), in.end());  // exactly the window's size
  const size_t begin = std::min({cut_a, cut_b, window.size()});
  const size_t end = std::min(std::max(cut_a, cut_b), window.size());
  std::vector<qz::crash::RedactionPair> pairs;
  for (const std::string& needle : needles)
    pairs.push_back({needle, "<user>"});
  const qz::crash::SnippetRedaction redaction(pairs);
  const uint64_t blocks[] = {0x1000 + cut_a};
  const Bytes out = redaction.redact(window, begin, end, 0x1000, blocks);
  if (out.size() != end - begin)
    std::abort();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != window[begin + i] && out[i] != '*' && out[i] != 0)
      std::abort();
  }
  (void)redaction.wants_wider_window(window, begin);
  const bool ascii = std::all_of(needles.begin(), needles.end(), [](const std::string& n) {
    return std::all_of(n.begin(), n.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
    });
  });
  if (ascii) {
    const Bytes piece(window.begin() + static_cast<std::ptrdiff_t>(begin),
                      window.begin() + static_cast<std::ptrdiff_t>(end));
    if (redaction.redact(piece, 0, piece.size(), 0, {}) != reference(piece, needles))
      std::abort();
  }
  return 0;
}
