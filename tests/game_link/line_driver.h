// What the game's-end programs that tests drive line by line share (game_link_end_main.cpp,
// game_link_pipe_client.cpp and, for its script, the stand-in's shim): reading a key from its hex
// digits, the launcher's messages as the lines they answer, and the loop that reads standard
// input a line at a time, splits each line into words and prints the one answer line its session
// gives them. Header-only, so each program's mingw build needs nothing more.
#pragma once

#include <deque>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "game_link_end.h"

namespace qz_game {

// A 32-byte key from 64 hex digits; nothing for anything else.
inline std::optional<Key> key_from_hex(const std::string& hex) {
  const std::optional<Bytes> bytes = bytes_from_hex(hex);
  if (!bytes || bytes->size() != 32)
    return std::nullopt;
  Key key;
  for (size_t i = 0; i < key.size(); ++i)
    key[i] = (*bytes)[i];
  return key;
}

// The launcher's messages, each as the line describe_launcher_message gives it, from a stream
// read a piece at a time.
class MessageLines {
 public:
  // The next message's line, reading with `read` (the next bytes; empty at the end) as long as it
  // takes and opening them with `end`; nothing at the end of the stream or once its framing
  // breaks.
  template <typename Read>
  std::optional<std::string> next(GameLinkEnd& end, Read&& read) {
    while (lines_.empty()) {
      const Bytes bytes = read();
      if (bytes.empty())
        return std::nullopt;
      if (end.feed(bytes, [this](const std::optional<LauncherMessage>& message) {
            lines_.push_back(describe_launcher_message(message));
          }))
        return std::nullopt;
    }
    std::string line = lines_.front();
    lines_.pop_front();
    return line;
  }

  // Forgets the lines not taken yet (a new stream begins).
  void clear() { lines_.clear(); }

 private:
  std::deque<std::string> lines_;
};

// Answers each line of standard input with `session.run(words)` on a line of its own, until the
// input ends; a line's trailing '\r' is dropped and blank lines get no answer. Answers 0.
template <typename Session>
int serve_lines(Session& session) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
      words.push_back(word);
    if (!words.empty())
      std::cout << session.run(words) << std::endl;
  }
  return 0;
}

}  // namespace qz_game
