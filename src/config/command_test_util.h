// For tests that drive peer tools (brotli, openssl, minisign): runs a shell command line and
// captures its standard output. Callers quote every path they put in the line.
#pragma once

#include <sys/wait.h>
#include <cstdio>
#include <string>

namespace qz::config::testing_util {

struct CommandOutput {
  int status = -1;  // exit status, or -1 when the command did not exit normally
  std::string out;
};

inline CommandOutput run_command(const std::string& line) {
  CommandOutput result;
  FILE* pipe = popen(line.c_str(), "r");
  if (!pipe)
    return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.out.append(buffer, n);
  int status = pclose(pipe);
  if (status != -1 && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

// `text` in single quotes for the shell.
inline std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace qz::config::testing_util
