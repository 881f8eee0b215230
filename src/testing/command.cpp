#include "testing/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/child.h"

namespace qz::test {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CommandOutput run_command(const std::string& line) {
  return run_program({"/bin/sh", "-c", line});
}

CommandOutput run_program(const std::vector<std::string>& argv) {
  CommandOutput result;
  auto child = spawn(argv);
  if (!child)
    return result;
  ::close(child->in);
  char buffer[4096];
  for (ssize_t n; (n = ::read(child->out, buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<size_t>(n));
  ::close(child->out);
  int status = 0;
  if (::waitpid(child->pid, &status, 0) == child->pid && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

std::string output_of(const std::string& line) {
  return run_command(line).out;
}

void run_or_throw(const std::string& line) {
  if (std::system((line + " 1>&2").c_str()) != 0)
    throw std::runtime_error("command failed: " + line);
}

}  // namespace qz::test
