#include "auth/session_store.h"

#include <gtest/gtest.h>

#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/core_test_fixture.h"
#include "auth/test_store.h"
#include "auth/user_profile.h"
#include "testing/temp_dir.h"

namespace qz::auth {
namespace {

namespace fs = std::filesystem;

Session oidc(std::optional<std::string> refresh_token, uint32_t version = kGrantVersion) {
  return Session{Session::Oidc{std::move(refresh_token), version}};
}

UserProfile profile() {
  UserProfile out;
  out.sub = "p-1";
  return out;
}

class SessionStoreTest : public ::testing::Test {
 protected:
  std::string sqlite(const std::string& sql) const { return file.sqlite(sql); }
  std::string stored_hex(std::string_view key) const { return file.stored_hex(key); }
  void put_sealed(std::string_view key, const std::string& text) {
    ASSERT_TRUE(app::store_put_sealed(store.auth, kv::bytes_of(key), kv::bytes_of(text)));
  }
  void store_text(const std::string& text) { put_sealed(app::kAuthSessionKey, text); }
  void store_profile() { put_sealed(app::kAuthProfileKey, R"({"sub":"p-1"})"); }
  void cache_profile() { auth.profile_cache.set(profile()); }
  // What load_session answers, which must not be a failure.
  std::optional<Session> load() {
    auto loaded = load_session(auth, store);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : std::nullopt;
  }
  // The stored session as it reads, or nullopt.
  std::optional<Session> stored_session() {
    auto stored = app::store_get_sealed(store.auth, kv::bytes_of(app::kAuthSessionKey));
    EXPECT_TRUE(stored) << stored.error();
    if (!stored || !stored->has_value())
      return std::nullopt;
    auto session = read_session(std::string((*stored)->begin(), (*stored)->end()));
    return session ? std::optional<Session>(*session) : std::nullopt;
  }
  std::shared_ptr<const Session> slot() {
    return auth.session.with([](const SessionSlot& s) { return s.session; });
  }
  // Makes every store access to "auth" fail, as a store that cannot be read or written does.
  void break_auth_partition() { ASSERT_EQ(sqlite("DROP TABLE auth"), ""); }

  TempDir dir;
  app::LocalStore store = app::testing::open_store(dir.path());
  test::AuthStoreFile file{dir.path()};
  AuthState auth;
};

TEST_F(SessionStoreTest, StoredTextsLoadAsASessionAsNothingOrAreCleared) {
  enum class Outcome { kSession, kNothing, kCleared };
  struct Case {
    std::string text;
    Outcome outcome;
    std::optional<Session> session{};
  };
  const std::vector<Case> cases = {
      {R"({"source":"oidc","grantVersion":1})", Outcome::kSession, oidc(std::nullopt)},
      {R"({"source":"oidc","refreshToken":null,"grantVersion":1})", Outcome::kSession,
       oidc(std::nullopt)},
      {R"({"source":"oidc","refreshToken":"r","grantVersion":2})", Outcome::kSession, oidc("r", 2)},
      {R"({"grantVersion":1,"refreshToken":"r","source":"oidc","other":{}})", Outcome::kSession,
       oidc("r")},
      {R"({"source":"steam"})", Outcome::kSession, Session{Session::Steam{}}},
      {R"({"source":"steam","resources":{"g":{"token":"a","expiresAt":1,"x":0}}})",
       Outcome::kSession, Session{Session::Steam{std::nullopt, {{"g", {"a", 1}}}}}},
      {R"({"source":"oidc","refreshToken":"r"})", Outcome::kCleared},
      {R"({"source":"oidc","refreshToken":"r","grantVersion":0})", Outcome::kCleared},
      {R"({"source":"oidc","grantVersion":1} {})", Outcome::kNothing},
      {R"({"source":"oidc","grantVersion":1,"grantVersion":1})", Outcome::kNothing},
      {R"({"source":"oidc","source":"oidc","grantVersion":1})", Outcome::kNothing},
      {R"({"source":"saml","grantVersion":1})", Outcome::kNothing},
      {R"({"grantVersion":1})", Outcome::kNothing},
      {"", Outcome::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AuthState fresh;
    store_text(c.text);
    store_profile();
    fresh.profile_cache.set(profile());
    const std::string before = stored_hex(app::kAuthSessionKey);

    auto loaded = load_session(fresh, store);
    ASSERT_TRUE(loaded) << loaded.error();
    auto in_slot = fresh.session.with([](const SessionSlot& s) { return s.session; });
    switch (c.outcome) {
      case Outcome::kSession:
        EXPECT_EQ(*loaded, c.session);
        ASSERT_NE(in_slot, nullptr);
        EXPECT_EQ(*in_slot, *c.session);
        break;
      case Outcome::kNothing:
        EXPECT_EQ(*loaded, std::nullopt);
        EXPECT_EQ(in_slot, nullptr);
        EXPECT_EQ(stored_hex(app::kAuthSessionKey), before);
        EXPECT_NE(stored_hex(app::kAuthProfileKey), "");
        break;
      case Outcome::kCleared:
        EXPECT_EQ(*loaded, std::nullopt);
        EXPECT_EQ(in_slot, nullptr);
        EXPECT_EQ(sqlite("SELECT count(*) FROM auth"), "0");
        EXPECT_FALSE(fresh.profile_cache.get().has_value());
        break;
    }
  }
}

TEST_F(SessionStoreTest, NothingStoredIsNoSession) {
  EXPECT_EQ(load(), std::nullopt);
  EXPECT_EQ(slot(), nullptr);
}

TEST_F(SessionStoreTest, AValueThatDoesNotOpenOrAStoreThatFailsGivesTheStoreText) {
  ASSERT_TRUE(
      store.auth.partition.put(kv::bytes_of(app::kAuthSessionKey), kv::bytes_of("0123456789a")));
  EXPECT_EQ(load_session(auth, store), fail(std::string(app::kTooShortText)));

  store_text(R"({"source":"oidc","grantVersion":1})");
  std::string hex = stored_hex(app::kAuthSessionKey);
  hex.back() = hex.back() == '0' ? '1' : '0';  // the tag no longer matches
  sqlite("UPDATE auth SET value = X'" + hex + "' WHERE key = CAST('auth_session' AS BLOB)");
  EXPECT_EQ(load_session(auth, store), fail(std::string(kAeadErrorText)));

  break_auth_partition();
  EXPECT_EQ(load_session(auth, store), fail("local store: no such table: auth"));
  EXPECT_EQ(slot(), nullptr);
}

TEST_F(SessionStoreTest, SaveStoresFillsTheSlotAndForgetsTheProfileInMemoryOnly) {
  store_profile();
  cache_profile();
  const Session saved = oidc("rt-saved");
  ASSERT_TRUE(save_session(auth, store, saved));

  EXPECT_EQ(stored_session(), saved);
  ASSERT_NE(slot(), nullptr);
  EXPECT_EQ(*slot(), saved);
  EXPECT_FALSE(auth.profile_cache.get().has_value());
  EXPECT_NE(stored_hex(app::kAuthProfileKey), "");

  // The slot answers now, whatever the store holds.
  ASSERT_TRUE(store.auth.partition.remove(kv::bytes_of(app::kAuthSessionKey)));
  EXPECT_EQ(load(), saved);
}

TEST_F(SessionStoreTest, AFailedSaveChangesNothingInMemory) {
  const Session first = oidc("rt-1");
  ASSERT_TRUE(save_session(auth, store, first));
  cache_profile();
  break_auth_partition();
  EXPECT_EQ(save_session(auth, store, oidc("rt-2")), fail("local store: no such table: auth"));
  ASSERT_NE(slot(), nullptr);
  EXPECT_EQ(*slot(), first);
  EXPECT_TRUE(auth.profile_cache.get().has_value());
}

TEST_F(SessionStoreTest, ClearRemovesBothKeysAndEmptiesBothSlots) {
  ASSERT_TRUE(save_session(auth, store, oidc("rt")));
  store_profile();
  cache_profile();
  EXPECT_TRUE(clear_session(auth, store));
  EXPECT_EQ(sqlite("SELECT count(*) FROM auth"), "0");
  EXPECT_EQ(slot(), nullptr);
  EXPECT_FALSE(auth.profile_cache.get().has_value());
  EXPECT_EQ(load(), std::nullopt);
}

TEST_F(SessionStoreTest, ClearWhileTheStoreRefusesStillEmptiesBothSlots) {
  ASSERT_TRUE(save_session(auth, store, oidc("rt")));
  cache_profile();
  break_auth_partition();
  EXPECT_EQ(clear_session(auth, store), fail("local store: no such table: auth"));
  EXPECT_EQ(slot(), nullptr);
  EXPECT_FALSE(auth.profile_cache.get().has_value());
}

TEST_F(SessionStoreTest, ThreadsLoadingSavingAndClearingLeaveTheSlotAgreeingWithTheStore) {
  // Short rounds that start together, so the last operations of a round overlap often: the
  // slot is compared with the store whenever all threads have ended.
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  constexpr int kOpsPerThread = 4;
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(static_cast<unsigned>(round * kThreads + t));
        start.arrive_and_wait();
        for (int i = 0; i < kOpsPerThread; ++i) {
          switch (random() % 3) {
            case 0: {
              auto loaded = load_session(auth, store);
              EXPECT_TRUE(loaded) << loaded.error();
              break;
            }
            case 1:
              EXPECT_TRUE(save_session(auth, store,
                                       oidc("rt-" + std::to_string(t) + "-" + std::to_string(i))));
              break;
            default:
              EXPECT_TRUE(clear_session(auth, store));
              break;
          }
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    std::shared_ptr<const Session> in_slot = slot();
    std::optional<Session> stored = stored_session();
    if (in_slot != nullptr) {
      EXPECT_EQ(std::optional<Session>(*in_slot), stored) << "round " << round;
    }
    // Whatever the slot holds, a load now answers what the store holds.
    EXPECT_EQ(load(), stored) << "round " << round;
  }
}

}  // namespace
}  // namespace qz::auth
