#include "gamefiles/manifest.h"
#include "gamefiles/scrambled_settings.h"  // generated when configuring (src/gamefiles/CMakeLists.txt)

namespace qz::gamefiles {

Scrambled built_in_manifest_key() {
  return Scrambled(built_in::kManifestKey);
}

}  // namespace qz::gamefiles
