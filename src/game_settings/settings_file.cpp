// Reading, writing and keeping aside a game directory's settings file.
#include "game_settings/settings_file.h"

#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/errno_text.h"
#include "base/regular_file.h"
#include "game_settings/settings_toml.h"

namespace qz::game_settings {
namespace {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts an existing folder (or a link to one) as made.
int make_folder(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0)
    return 0;
  const int err = errno;
  if (err == EEXIST && is_folder(dir))
    return 0;
  return err;
}

// Creates `dir`, trying it first and going up only while a parent is missing; then creates the
// missing ones downwards.
Result<void> make_folders(const fs::path& dir) {
  std::vector<fs::path> missing;
  fs::path current = dir;
  for (;;) {
    const int err = make_folder(current);
    if (err == 0)
      break;
    fs::path parent = current.parent_path();
    if (err != ENOENT || parent.empty() || parent == current)
      return fail(os_error_text(err));
    missing.push_back(std::move(current));
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (const int err = make_folder(*it); err != 0)
      return fail(os_error_text(err));
  }
  return {};
}

}  // namespace

fs::path settings_dir(const fs::path& game_dir) {
  return game_dir / kSettingsDirName;
}

std::optional<std::string> read_settings_input(const fs::path& path) {
  return read_regular_file(path, kMaxSettingsInput, Links::kRefuse);
}

std::optional<Settings> read_settings_file(const fs::path& game_dir) {
  std::optional<std::string> bytes =
      read_settings_input(settings_dir(game_dir) / kSettingsFileName);
  if (!bytes)
    return std::nullopt;
  Result<Settings> settings = settings_from_toml(*bytes);
  if (!settings)
    return std::nullopt;
  return std::move(*settings);
}

Result<void> write_settings_file(const fs::path& game_dir, const Settings& settings) {
  const fs::path dir = settings_dir(game_dir);
  if (Result<void> made = make_folders(dir); !made)
    return made;
  Result<AtomicFile> file = AtomicFile::create_fixed(dir / kSettingsFileName, kSettingsTempName);
  if (!file)
    return fail(std::move(file.error()));
  if (Result<void> written = file->write(settings_to_toml(settings)); !written)
    return written;
  return file->commit();
}

Result<bool> back_up_settings_file(const fs::path& game_dir) {
  const fs::path dir = settings_dir(game_dir);
  const fs::path file = dir / kSettingsFileName;
  if (::rename(file.c_str(), (dir / kSettingsBackupName).c_str()) == 0)
    return true;
  if (errno == ENOENT)
    return false;
  return fail(os_error_text(errno));
}

}  // namespace qz::game_settings
