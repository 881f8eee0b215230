// For tests and benchmarks that drive peer tools (openssl, minisign, brotli, sqlite3, xwininfo):
// running a command, with or without a shell, and capturing its standard output. A command line
// goes through /bin/sh, so callers quote every path they put in it with `shell_quote`; an
// argument vector reaches the program as it is.
#pragma once

#include <string>
#include <vector>

namespace qz::test {

// `text` in single quotes for the shell: one word whatever it holds.
std::string shell_quote(const std::string& text);

struct CommandOutput {
  int status = -1;  // exit status, or -1 when the command could not start or did not exit normally
  std::string out;
};

// Runs a command line through /bin/sh. It reads an empty standard input; its standard error is
// this process's.
CommandOutput run_command(const std::string& line);
// Runs `argv` (argv[0] a path, or found on PATH) without a shell, as `run_command` runs a line.
CommandOutput run_program(const std::vector<std::string>& argv);

// The standard output of a command line alone, whatever the status.
std::string output_of(const std::string& line);

// Runs a command line through /bin/sh with its output on this process's standard error; throws
// std::runtime_error naming the command unless it exits with 0.
void run_or_throw(const std::string& line);

}  // namespace qz::test
