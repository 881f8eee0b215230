// `LogLines`, the kept lines of the game shim's log in compact form: the texts of the lines packed
// into large blocks of bytes and a fixed-size record per line, so keeping a line costs no
// allocation of its own and no byte is moved again once stored. Lines are added at the back and
// dropped from the front; a block goes with the last line it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace qz::launch {

// One line of the game shim's log. The texts point into the buffer the line was read from (or
// into the `LogLines` holding it) and stay valid until that changes.
struct LogLine {
  uint64_t seq = 0;
  std::string_view time;
  uint32_t pid = 0;
  std::string_view level;
  std::string_view loc;
  std::string_view msg;
};

class LogLines {
 public:
  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  // The bytes of time, level, loc and msg of every kept line together.
  size_t text_bytes() const { return text_bytes_; }

  // The line at `index` (0 is the oldest kept), pointing into this buffer.
  LogLine operator[](size_t index) const;
  LogLine front() const { return (*this)[0]; }
  LogLine back() const { return (*this)[size() - 1]; }

  // Copies the line's texts in at the back.
  void push_back(const LogLine& line);
  void pop_front();
  void clear();

 private:
  // A block holds this many bytes, or one line that is longer.
  static constexpr size_t kBlockSize = size_t{1} << 20;

  struct Record {
    uint64_t seq;
    uint64_t block;  // the block holding the line's texts, counted over every block ever added
    uint32_t at;     // where they start in it
    uint32_t pid;
    uint32_t level_size;
    uint32_t loc_size;
    uint32_t msg_size;
    uint8_t time_size;
  };

  static size_t text_size(const Record& record) {
    return size_t{record.time_size} + record.level_size + record.loc_size + record.msg_size;
  }

  std::deque<Record> records_;
  // Each block is reserved at its full size when added and never grows beyond it, so appending
  // never moves the bytes already held.
  std::deque<std::string> blocks_;
  uint64_t first_block_ = 0;  // the number of blocks_.front()
  size_t text_bytes_ = 0;
};

}  // namespace qz::launch
