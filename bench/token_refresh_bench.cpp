// The access-token getter of an OpenID session, as the online services and the token commands
// call it, against Node chaining the same refresh grants with its own fetch
// (bench/token_refresh_peer.mjs). Both talk to the test provider (tests/peers/oidc/provider.mjs,
// npm oidc-provider over TLS on 127.0.0.1) and redeem a game-resource grant 200 times in a row,
// each time with the refresh token the call before received. A getter call is what a player's
// launcher does: the session from memory, the grant, and the sealed save of the rotated token in
// the SQLite store. Figures in milliseconds a call; the first call of each side (discovery,
// connection) is not counted.
//
//   token_refresh_bench [calls] [rounds]   (defaults 200 and 3)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/local_store.h"
#include "auth/access_token.h"
#include "auth/session.h"
#include "auth/session_store.h"
#include "auth/steam_state.h"
#include "auth/test_oidc_provider.h"
#include "testing/command.h"
#include "testing/peers.h"
#include "testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using qz::auth::Resource;

struct Figures {
  double median = 0;
  double p90 = 0;
  double mean = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms)
    sum += m;
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], sum / static_cast<double>(ms.size())};
}

// Milliseconds of each of `calls` getter calls, after one that is not counted; empty on failure.
std::vector<double> getter_round(qz::auth::AuthState& auth,
                                 const qz::app::LocalStore& store,
                                 const qz::auth::SteamState& steam,
                                 int calls) {
  std::vector<double> ms;
  for (int i = 0; i <= calls; ++i) {
    const Clock::time_point start = Clock::now();
    auto token = qz::auth::get_access_token(auth, store, steam, Resource::kGame);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!token) {
      fmt::print(stderr, "getter: {}\n", token.error());
      return {};
    }
    if (i > 0)
      ms.push_back(took);
  }
  return ms;
}

std::vector<double> node_round(const qz::test::TestOidcProvider& provider,
                               const qz::test::TestCa& ca,
                               int calls) {
  const auto& options = provider.options();
  const std::string line = fmt::format(
      "NODE_EXTRA_CA_CERTS={} node {} {} {} {} {} {}", qz::test::shell_quote(ca.ca_cert.string()),
      qz::test::shell_quote((qz::test::source_dir() / "bench/token_refresh_peer.mjs").string()),
      qz::test::shell_quote(provider.url("/token")), qz::test::shell_quote(options.client_id),
      qz::test::shell_quote(options.game_resource),
      qz::test::shell_quote(provider.mint_refresh_token()), calls);
  qz::test::CommandOutput out = qz::test::run_command(line);
  if (out.status != 0) {
    fmt::print(stderr, "node: exit {}\n", out.status);
    return {};
  }
  return nlohmann::json::parse(out.out).at("ms").get<std::vector<double>>();
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  qz::TempDir dir;
  const qz::test::TestCa ca = qz::test::TestCa::create(dir.path());
  const qz::test::TestOidcProvider provider(ca);

  qz::TempDir base;
  auto store = qz::app::open_local_store(base.path());
  if (!store) {
    fmt::print(stderr, "{}\n", store.error());
    return 1;
  }
  qz::auth::AuthState auth;
  auth.http = qz::test::client_trusting(&ca);
  auth.oidc = provider.settings();
  const qz::auth::SteamState steam;

  fmt::print(
      "{} chained refresh grants for the game resource at a local oidc-provider, "
      "{} rounds; ms a call\n",
      calls, rounds);
  fmt::print("{:<7} {:>14} {:>10} {:>10} {:>14} {:>10} {:>10} {:>8}\n", "round", "getter median",
             "p90", "mean", "node median", "p90", "mean", "ratio");
  for (int round = 1; round <= rounds; ++round) {
    const std::vector<double> node = node_round(provider, ca, calls);
    const qz::auth::Session session{
        qz::auth::Session::Oidc{provider.mint_refresh_token(), qz::auth::kGrantVersion}};
    if (auto saved = qz::auth::save_session(auth, *store, session); !saved) {
      fmt::print(stderr, "{}\n", saved.error());
      return 1;
    }
    const std::vector<double> getter = getter_round(auth, *store, steam, calls);
    if (node.empty() || getter.empty())
      return 1;
    const Figures g = figures(getter);
    const Figures n = figures(node);
    fmt::print("{:<7} {:>14.2f} {:>10.2f} {:>10.2f} {:>14.2f} {:>10.2f} {:>10.2f} {:>8.2f}\n",
               round, g.median, g.p90, g.mean, n.median, n.p90, n.mean, g.median / n.median);
  }
  return 0;
}
