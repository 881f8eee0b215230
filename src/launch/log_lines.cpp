#include "launch/log_lines.h"

#include <algorithm>

namespace qz::launch {

LogLine LogLines::operator[](size_t index) const {
  const Record& r = records_[index];
  std::string_view text(blocks_[r.block - first_block_]);
  size_t at = r.at;
  LogLine line;
  line.seq = r.seq;
  line.pid = r.pid;
  line.time = text.substr(at, r.time_size);
  at += r.time_size;
  line.level = text.substr(at, r.level_size);
  at += r.level_size;
  line.loc = text.substr(at, r.loc_size);
  at += r.loc_size;
  line.msg = text.substr(at, r.msg_size);
  return line;
}

void LogLines::push_back(const LogLine& line) {
  const size_t size = line.time.size() + line.level.size() + line.loc.size() + line.msg.size();
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < size) {
    blocks_.emplace_back().reserve(std::max(kBlockSize, size));
  }
  std::string& block = blocks_.back();
  const Record record{.seq = line.seq,
                      .block = first_block_ + blocks_.size() - 1,
                      .at = static_cast<uint32_t>(block.size()),
                      .pid = line.pid,
                      .level_size = static_cast<uint32_t>(line.level.size()),
                      .loc_size = static_cast<uint32_t>(line.loc.size()),
                      .msg_size = static_cast<uint32_t>(line.msg.size()),
                      .time_size = static_cast<uint8_t>(line.time.size())};
  block.append(line.time).append(line.level).append(line.loc).append(line.msg);
  text_bytes_ += size;
  records_.push_back(record);
}

void LogLines::pop_front() {
  text_bytes_ -= text_size(records_.front());
  records_.pop_front();
  if (records_.empty()) {
    clear();
    return;
  }
  while (first_block_ < records_.front().block) {
    blocks_.pop_front();
    ++first_block_;
  }
}

void LogLines::clear() {
  records_.clear();
  first_block_ += blocks_.size();
  blocks_.clear();
  text_bytes_ = 0;
}

}  // namespace qz::launch
