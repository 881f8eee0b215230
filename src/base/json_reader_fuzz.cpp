// Feeds arbitrary bytes to the JSON reader and to a record read. Checks, beyond memory safety,
// that every text the reader accepts is accepted by nlohmann's own parser with the same value,
// that a text refused only by us is refused for its depth, and that the value's JSON text reads
// back to the same value. nlohmann's parser takes a NUL byte for the end of the text, so texts
// holding one are only checked to be refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_record.h"

namespace {

struct Leaf {
  uint32_t id = 0;
  std::optional<std::string> label;
};
struct Root {
  std::string name;
  bool flag = false;
  int64_t count = 0;
  std::vector<Leaf> leaves;
  nlohmann::json extra;
};

}  // namespace

template <>
struct qz::json::Record<Leaf> {
  static constexpr std::string_view name = "Leaf";
  static constexpr auto fields =
      std::tuple(field("id", &Leaf::id, Absent::kRequired), field("label", &Leaf::label));
};

template <>
struct qz::json::Record<Root> {
  static constexpr std::string_view name = "Root";
  static constexpr auto fields = std::tuple(field("name", &Root::name, Absent::kRequired),
                                            field("flag", &Root::flag),
                                            field("count", &Root::count),
                                            field("leaves", &Root::leaves),
                                            field("extra", &Root::extra));
};

namespace {

template <class J>
void check_against_nlohmann(std::string_view text) {
  auto ours = qz::json::parse<J>(text);
  if (text.find('\0') != std::string_view::npos) {
    if (ours)
      __builtin_trap();
    return;
  }
  J theirs = J::parse(text.begin(), text.end(), nullptr, false);
  if (ours) {
    if (theirs.is_discarded() || !(theirs == *ours))
      __builtin_trap();
    auto again = qz::json::parse<J>(ours->dump());
    if (!again || !(*again == *ours))
      __builtin_trap();
  } else if (!theirs.is_discarded() && !ours.error().starts_with("recursion limit exceeded")) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_against_nlohmann<nlohmann::json>(text);
  check_against_nlohmann<nlohmann::ordered_json>(text);
  (void)qz::json::parse_as<Root>(text);
  (void)qz::json::parse_as<Root, nlohmann::ordered_json>(text);
  return 0;
}
