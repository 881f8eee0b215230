#include "mods/mod_archive_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mods/mods_test_fixture.h"
#include "testing/command.h"
#include "testing/files.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace qz::mods {
namespace {

using testing::Bytes;

TEST(CheckModArchive, AcceptsTarArchivesAndNamesWhatIsWrongWithOthers) {
  TempDir dir;
  std::ofstream(dir / "title.png") << "not really an image";
  test::run_or_throw("tar -C " + test::shell_quote(dir.path()) + " -cf " +
                     test::shell_quote(dir / "gnu.tar") + " title.png");
  test::run_or_throw("gzip -k " + test::shell_quote(dir / "gnu.tar"));
  const Bytes ours =
      testing::tar_archive_of({{"data/ui/title.png", std::string(3000, 'x')}, {"readme", "hi"}});
  const std::string html = "<html><body>Not Found</body></html>";
  struct Case {
    std::string name;
    Bytes body;
    std::string error;  // empty when the body passes
  };
  const std::vector<Case> cases = {
      {"our own archive", ours, ""},
      {"GNU tar's archive", test::read_file_bytes(dir / "gnu.tar"), ""},
      {"gzip-compressed", test::read_file_bytes(dir / "gnu.tar.gz"),
       "download is not a valid mod archive: gzip-compressed data at offset 0, not a tar header"},
      {"an error page", Bytes(html.begin(), html.end()),
       "download is not a valid mod archive: the archive ends inside a header at offset 0"},
      {"cut inside an entry", Bytes(ours.begin(), ours.begin() + 2048),
       "download is not a valid mod archive: the archive ends inside the content of the entry at "
       "offset 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_mod_archive(c.body);
    EXPECT_EQ(checked ? "" : checked.error(), c.error);
  }
}

}  // namespace
}  // namespace qz::mods
