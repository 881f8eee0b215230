#include "crash/span_scanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "testing/memory_spans.h"

namespace qz::crash {
namespace {

// The scan as the thread analysis would do it one offset at a time: quadratic, so the spans
// here are a few KiB. Returns how many offsets start a candidate.
size_t expect_literal_answers(std::span<const uint8_t> span, const std::string& what) {
  const SpanScanner scanner(span);
  size_t found = 0, differ = 0;
  for (size_t o = 0; o < span.size(); ++o) {
    const std::optional<StringCandidate> want = decode_string_candidate(span.subspan(o));
    const std::optional<StringCandidate> got = scanner.candidate_at(o);
    const size_t want_consumed = want ? want->consumed : 0;
    if ((got != want || scanner.consumed_at(o) != want_consumed) && ++differ <= 5) {
      ADD_FAILURE() << what << ": offset " << o << " of " << span.size() << ": want "
                    << (want ? want->text + " " + std::string(want->encoding) : "nothing")
                    << ", got " << (got ? got->text + " " + std::string(got->encoding) : "nothing")
                    << " consumed " << scanner.consumed_at(o);
    }
    found += want.has_value();
  }
  return found;
}

void append(std::vector<uint8_t>& v, std::string_view s) {
  v.insert(v.end(), s.begin(), s.end());
}

void append_utf16(std::vector<uint8_t>& v, std::u16string_view units) {
  for (char16_t u : units) {
    v.push_back(static_cast<uint8_t>(u & 0xFF));
    v.push_back(static_cast<uint8_t>(u >> 8));
  }
}

TEST(SpanScanner, RandomSpansAgreeWithTheLiteralScan) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> span(4096);
    for (uint8_t& b : span)
      b = static_cast<uint8_t>(rng());
    expect_literal_answers(span, "random " + std::to_string(seed));
  }
}

TEST(SpanScanner, TextRichSpansAgreeWithTheLiteralScan) {
  size_t found = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed)
    found += expect_literal_answers(test::text_rich_span(seed, 2048),
                                    "text-rich " + std::to_string(seed));
  EXPECT_GT(found, 500u);  // the spans hold many texts of each kind
}

TEST(SpanScanner, AdversarialSpansAgreeWithTheLiteralScan) {
  std::mt19937 rng(9);
  struct Case {
    std::string what;
    std::vector<uint8_t> span;
  };
  std::vector<Case> cases;
  auto add = [&](std::string what, std::vector<uint8_t> span) {
    cases.push_back({std::move(what), std::move(span)});
  };
  for (size_t kind = 0; kind < test::kHardSpanKinds; ++kind) {
    test::HardSpan hard = test::hard_span(kind, 3, 2000);
    add(hard.name, hard.bytes);
  }
  {
    std::vector<uint8_t> odd(2001, 0xCC);
    odd.insert(odd.end(), {0, 0, 0});
    add("0xCC fill, odd length, then NULs", odd);
    std::vector<uint8_t> printable = test::hard_span(1, 4, 2000).bytes;
    printable.back() = 0;
    add("printable bytes, NUL last", printable);
  }
  {
    std::vector<uint8_t> hangul;
    std::u16string units;
    for (int i = 0; i < 900; ++i)
      units += static_cast<char16_t>(i % 7 == 0 ? u'a' : 0xAC00 + rng() % 3);
    append_utf16(hangul, units);
    append_utf16(hangul, std::u16string(1, u'\0'));
    add("UTF-16 Hangul and letters, 0 unit last", hangul);
  }
  {
    std::vector<uint8_t> mixed;
    const char* pieces[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF", "\x20\xAC", "ab", "\xB0\xA1"};
    for (int i = 0; i < 1500; ++i)
      append(mixed, pieces[rng() % std::size(pieces)]);
    mixed.push_back(0);
    add("marks mixed with Hangul and letters", mixed);
  }
  {
    std::vector<uint8_t> v;
    for (int i = 0; i < 1500; ++i)
      v.push_back(static_cast<uint8_t>("abc1 -"[rng() % 6]));
    v.push_back(0);
    add("small ASCII alphabet", v);
  }
  {
    std::vector<uint8_t> v = test::text_rich_span(77, 1024);
    append(v, "ends without a terminator");
    add("text ending at the span's end", v);
    std::vector<uint8_t> w = test::text_rich_span(78, 1024);
    append_utf16(w, u"last text");
    append_utf16(w, std::u16string(1, u'\0'));
    add("UTF-16 text ending at the span's end", w);
  }
  add("empty", {});
  add("one NUL", {0});
  for (const Case& c : cases)
    expect_literal_answers(c.span, c.what);
}

// The scanner judges runs only as far as it is asked; long runs that cross the points where it
// stopped, and offsets asked backwards or at random, must give the answers of the literal scan.
TEST(SpanScanner, AnyOrderOfAskingAgreesWithTheLiteralScan) {
  std::mt19937 rng(5);
  std::vector<uint8_t> span;
  for (int part = 0; part < 4; ++part) {
    const std::vector<uint8_t> texts = test::text_rich_span(40 + part, 3001 + part * 517);
    span.insert(span.end(), texts.begin(), texts.end());
    if (part % 2 == 0) {
      for (int i = 0; i < 2500; ++i)
        span.push_back(static_cast<uint8_t>("abc1 -xyz"[rng() % 9]));
      span.push_back(0);
    } else {
      std::u16string units;
      for (int i = 0; i < 1300; ++i)
        units += static_cast<char16_t>("dgk2 _ob"[rng() % 8]);
      append_utf16(span, units);
      append_utf16(span, std::u16string(1, u'\0'));
    }
  }
  std::vector<std::optional<StringCandidate>> want(span.size());
  for (size_t o = 0; o < span.size(); ++o)
    want[o] = decode_string_candidate(std::span<const uint8_t>(span).subspan(o));

  std::vector<size_t> forward(span.size());
  for (size_t o = 0; o < span.size(); ++o)
    forward[o] = o;
  std::vector<size_t> shuffled = forward;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  const std::vector<std::pair<std::string, std::vector<size_t>>> orders = {
      {"forward", forward},
      {"backward", std::vector<size_t>(forward.rbegin(), forward.rend())},
      {"shuffled", shuffled}};
  for (const auto& [name, order] : orders) {
    const SpanScanner scanner(span);
    size_t differ = 0;
    for (size_t o : order) {
      const std::optional<StringCandidate> got = scanner.candidate_at(o);
      const size_t want_consumed = want[o] ? want[o]->consumed : 0;
      if ((got != want[o] || scanner.consumed_at(o) != want_consumed) && ++differ <= 5)
        ADD_FAILURE() << name << ": offset " << o << " of " << span.size();
    }
  }
}

}  // namespace
}  // namespace qz::crash
