#include "testing/python_peer.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "base/hex.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace qz::test {
namespace {

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes)
    out += fmt::format("{:02x}", b);
  return out;
}

std::optional<std::string> from_hex(std::string_view text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit_value(text[i]), low = hex_digit_value(text[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace

std::vector<std::string> python_per_input(std::string_view body,
                                          const std::vector<std::string>& inputs) {
  TempDir dir;
  std::string lines;
  for (const std::string& input : inputs)
    lines += to_hex(input) + "\n";
  write_file(dir / "inputs", lines);
  const std::string script = fmt::format(
      "import sys\n"
      "def f(b):\n{}\n"
      "out = []\n"
      "for line in open(sys.argv[1]):\n"
      "    out.append(f(bytes.fromhex(line.strip())).encode('utf-8', 'surrogatepass').hex())\n"
      "sys.stdout.write(''.join(o + '\\n' for o in out))\n",
      body);
  CommandOutput run = run_program({"/usr/bin/python3", "-c", script, (dir / "inputs").string()});
  if (run.status != 0)
    throw std::runtime_error("python3 failed on: " + std::string(body));
  std::vector<std::string> answers;
  size_t start = 0;
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
    std::optional<std::string> bytes =
        from_hex(std::string_view(run.out).substr(start, end - start));
    if (!bytes)
      throw std::runtime_error("python3 answered no hex");
    answers.push_back(std::move(*bytes));
  }
  if (answers.size() != inputs.size())
    throw std::runtime_error(
        fmt::format("python3 answered {} of {} inputs", answers.size(), inputs.size()));
  return answers;
}

}  // namespace qz::test
