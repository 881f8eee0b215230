#include "launch/link_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "base/hash.h"

namespace qz::launch {
namespace {

TEST(LinkSettings, BuiltInValuesAreTheBuildSettings) {
  const LinkSettings settings = built_in_link_settings();
  EXPECT_EQ(settings.pipe_prefix.reveal().str(), QZ_LINK_PIPE_PREFIX);
  EXPECT_EQ(settings.pipe_prefix.size(), 23u);
  EXPECT_EQ(settings.config_var.reveal().str(), QZ_GAME_ENV_CONFIG);
  EXPECT_EQ(settings.key_var.reveal().str(), QZ_GAME_ENV_KEY);
  EXPECT_EQ(settings.map_path_var.reveal().str(), QZ_GAME_ENV_MAP);
  std::optional<SecretKey<32>> mask = settings.key_mask.reveal_key<32>();
  ASSERT_TRUE(mask);
  std::string setting = QZ_LINK_KEY_MASK;
  std::transform(setting.begin(), setting.end(), setting.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(to_hex(mask->bytes()), setting);
}

}  // namespace
}  // namespace qz::launch
