// Reads arbitrary bytes as a tar archive twice, once from memory and once from a file holding the
// same bytes: both forms must give the same entries, the same contents and the same failure.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/tar_reader.h"

namespace {

// Everything a reader gives, one line per entry, ending with the failure if there is one.
std::vector<std::string> walk(qz::tar::Reader reader) {
  std::vector<std::string> seen;
  for (;;) {
    auto entry = reader.next();
    if (!entry) {
      seen.push_back("failure: " + entry.error());
      return seen;
    }
    if (!*entry)
      return seen;
    const qz::tar::Entry& e = **entry;
    auto content = reader.read_content();
    if (content && content->size() != e.size)
      std::abort();
    seen.push_back(fmt::format(
        "{:d} {} {} {} {}", e.type, e.path, e.size, e.offset,
        content ? std::string(content->begin(), content->end()) : "failure: " + content.error()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> from_memory = walk(qz::tar::Reader::over_memory({data, size}));

  int fd = ::memfd_create("tar_reader_fuzz", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
    std::abort();
  auto file = qz::tar::Reader::open(fmt::format("/proc/self/fd/{}", fd));
  ::close(fd);  // the reader holds a descriptor of its own
  if (!file || walk(std::move(*file)) != from_memory)
    std::abort();
  return 0;
}
