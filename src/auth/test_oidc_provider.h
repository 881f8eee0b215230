// For tests: a real OpenID Connect provider, tests/peers/oidc/provider.mjs (npm oidc-provider),
// over HTTPS on 127.0.0.1 with the test CA's server certificate. Started here (installing the
// peer with `npm ci` on first use) and ended with the object. The file heading provider.mjs says
// what it offers: one public native client, resource indicators with JWT access tokens,
// revocation, interactions that consent at once or deny, a request log and routes that mint
// tokens; and a stand-in of the game service's Steam endpoints. Failures to start it throw
// std::runtime_error.
//
//   TestCa ca = TestCa::create(dir);
//   TestOidcProvider provider(ca);
//   AuthState auth;  auth.oidc = provider.settings();  auth.http = <a client trusting ca>;
//   std::string refresh = provider.mint_refresh_token();
//
// `TestBrowser` plays the player's browser on the provider's pages: it keeps their cookies and
// follows their redirects one at a time, up to one that leaves http(s), such as the sign-in's way
// back to the launcher, "daziruda://callback/?code=...".
#pragma once

#include <curl/curl.h>

#include <strings.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "auth/account_settings.h"
#include "base/base64.h"
#include "base/hash.h"
#include "base/http_client.h"
#include "base/url.h"
#include "testing/command.h"
#include "testing/peers.h"

namespace qz::test {

struct OidcProviderOptions {
  std::string client_id = "quor-launcher-testing";
  std::string post_logout_redirect_uri = "https://quorzunt.invalid/signed-out/";
  // The three resource servers: the game's, the chat's and the web API's.
  std::string game_resource = "https://game.quorzunt.invalid/api/session";
  std::string chat_resource = "https://chat.quorzunt.invalid/api/client";
  std::string web_api_resource = "https://api.quorzunt.invalid";
  // false: the provider offers no revocation endpoint (and its discovery document names none).
  bool revocation = true;
};

// An HTTP client that trusts the test CA too (none: the system's store alone).
inline std::shared_ptr<const http::Client> client_trusting(const TestCa* ca) {
  http::ClientOptions options;
  if (ca != nullptr)
    options.extra_ca_file = ca->ca_cert;
  auto client = http::Client::create(options);
  if (!client)
    throw std::runtime_error(client.error());
  return std::make_shared<const http::Client>(std::move(*client));
}

// The claims of a JWT, read without checking its signature.
inline nlohmann::json jwt_claims(const std::string& jwt) {
  size_t first = jwt.find('.');
  size_t second = jwt.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos)
    throw std::runtime_error("not a JWT");
  std::string part = jwt.substr(first + 1, second - first - 1);
  for (char& c : part)
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  part.append((4 - part.size() % 4) % 4, '=');
  auto bytes = base64_decode(part);
  if (!bytes)
    throw std::runtime_error(bytes.error());
  return nlohmann::json::parse(bytes->begin(), bytes->end());
}

class TestBrowser {
 public:
  struct Page {
    long status = 0;
    // The address of the answer; for a redirect out of http(s), where it points.
    std::string url;
    std::string body;
  };

  explicit TestBrowser(const TestCa& ca) : ca_file_(ca.ca_cert.string()), easy_(curl_easy_init()) {
    if (easy_ == nullptr)
      throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");  // cookies in memory
    curl_easy_setopt(easy_, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT, 30L);
  }
  TestBrowser(const TestBrowser&) = delete;
  TestBrowser& operator=(const TestBrowser&) = delete;
  ~TestBrowser() { curl_easy_cleanup(easy_); }

  // GET `url`, then each http(s) redirect in turn; the last answer, or the way out of http(s).
  Page open(std::string url) {
    for (int hop = 0; hop < 20; ++hop) {
      Page page = get(url);
      if (page.status < 300 || page.status > 399)
        return page;
      if (!location_.starts_with("http:") && !location_.starts_with("https:") &&
          location_.find("://") != std::string::npos) {
        page.url = location_;
        return page;
      }
      auto next = Url::parse(url);
      if (!next || !next->follow(location_))
        throw std::runtime_error("unreadable redirect: " + location_);
      url = next->text();
    }
    throw std::runtime_error("too many redirects from " + url);
  }

 private:
  Page get(const std::string& url) {
    Page page;
    page.url = url;
    location_.clear();
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &page.body);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &TestBrowser::on_body);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &location_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &TestBrowser::on_header);
    if (CURLcode rc = curl_easy_perform(easy_); rc != CURLE_OK)
      throw std::runtime_error(std::string("browser: ") + curl_easy_strerror(rc));
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &page.status);
    return page;
  }
  static size_t on_body(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  static size_t on_header(char* data, size_t size, size_t count, void* out) {
    std::string_view line(data, size * count);
    constexpr std::string_view kName = "location:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0) {
      line.remove_prefix(kName.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
      *static_cast<std::string*>(out) = std::string(line);
    }
    return size * count;
  }

  std::string ca_file_;
  CURL* easy_;
  std::string location_;
};

class TestOidcProvider {
 public:
  explicit TestOidcProvider(const TestCa& ca, OidcProviderOptions options = {})
      : options_(std::move(options)), process_(arguments(ca, options_)) {
    auto started = nlohmann::json::parse(process_.read_line());
    issuer_ = started.at("issuer").get<std::string>();
    client_ = client_trusting(&ca);
  }

  const std::string& issuer() const { return issuer_; }
  std::string url(const std::string& path) const { return issuer_ + path; }
  std::string discovery_url() const { return url("/.well-known/openid-configuration"); }
  const OidcProviderOptions& options() const { return options_; }

  // Settings for a launcher that signs in here; `discovery_url` replaces the provider's own.
  std::shared_ptr<const auth::OidcSettings> settings(
      std::optional<std::string> discovery_url = std::nullopt) const {
    return std::make_shared<const auth::OidcSettings>(auth::OidcSettings{
        .discovery_url = Scrambled::of(discovery_url.value_or(this->discovery_url())),
        .client_id = Scrambled::of(options_.client_id),
        .scope = Scrambled::of("openid offline_access profile"),
        .post_logout_redirect_uri = Scrambled::of(options_.post_logout_redirect_uri),
        .game_resource = Scrambled::of(options_.game_resource),
        .chat_resource = Scrambled::of(options_.chat_resource),
        .web_api_resource = Scrambled::of(options_.web_api_resource)});
  }

  // Every request the provider has had so far, in order: [{"method", "url", "body"}].
  nlohmann::json requests() const { return call("/test/requests", nullptr); }
  // The requests so far whose path (before any query) is `path`.
  size_t requests_to(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : requests()) {
      std::string url = request.at("url").get<std::string>();
      count += url.substr(0, url.find('?')) == path;
    }
    return count;
  }

  // A refresh token of a new grant, as a sign-in would have given it. `params` may name "sub",
  // "scope" and "resources" (default: the current account, "openid offline_access profile",
  // all three resources).
  std::string mint_refresh_token(const nlohmann::json& params = nlohmann::json::object()) const {
    return call("/test/refresh-token", params).at("refresh_token").get<std::string>();
  }
  // An access token of a new grant: a JWT for `resource`, or an opaque userinfo token.
  std::string mint_access_token(const std::optional<std::string>& resource = std::nullopt) const {
    nlohmann::json params = nlohmann::json::object();
    if (resource)
      params["resource"] = *resource;
    return call("/test/access-token", params).at("access_token").get<std::string>();
  }
  // Adds or replaces an account ({"sub", "name", "username", "custom_data"}) and makes it the one
  // that interactions sign in as.
  void set_account(const nlohmann::json& account) const { call("/test/account", account); }
  // Revokes a token at the revocation endpoint, as sign-out does; revoking a refresh token ends
  // its grant.
  void revoke(const std::string& token) const {
    const std::vector<std::pair<std::string, std::string>> form = {
        {"token", token}, {"client_id", options_.client_id}};
    http::Request request = http::Request::post(url("/token/revocation"));
    request.form(form);
    auto answer = client_->send(request);
    if (!answer || answer->status != 200)
      throw std::runtime_error("revocation failed: " + (answer ? answer->body : answer.error()));
  }

  // Takes the provider off the network (its port closed, its open connections ended), and brings
  // it back on the same port with its grants and tokens as they were.
  void stop_listening() { switch_listening("stop", false); }
  void listen_again() { switch_listening("listen", true); }

  // Whether interactions consent at once (the default) or deny.
  void set_interactions_consent(bool consent) const {
    call("/test/interactions", {{"answer", consent ? "consent" : "deny"}});
  }

  // The stand-in of the game service's Steam endpoints beside the provider (provider.mjs says
  // what it checks and answers).
  // Their addresses, for `SteamState`.
  std::shared_ptr<const auth::SteamAddresses> steam_addresses() const {
    return std::make_shared<const auth::SteamAddresses>(
        auth::SteamAddresses{.auth_url = Scrambled::of(url("/steam/auth")),
                             .link_url = Scrambled::of(url("/steam/link")),
                             .check_url = Scrambled::of(url("/steam/check"))});
  }
  // Replaces the stand-in's settings: {"ticket", "expires_in", "resources", "check"}, each
  // optional.
  void configure_steam(const nlohmann::json& config) const { call("/test/steam/config", config); }
  // The next request to `endpoint` ("auth", "link" or "check") is answered with `status`, `body`
  // (raw bytes) and `headers` instead.
  void script_steam(const std::string& endpoint,
                    int status,
                    const std::string& body,
                    const nlohmann::json& headers = nlohmann::json::object()) const {
    call("/test/steam/script",
         {{"endpoint", endpoint},
          {"status", status},
          {"body_hex",
           to_hex(std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()))},
          {"headers", headers}});
  }
  // Every request to the three endpoints so far: [{"method", "url", "headers", "body"}].
  nlohmann::json steam_requests() const { return call("/test/steam/requests", nullptr); }

 private:
  static std::vector<std::string> arguments(const TestCa& ca, const OidcProviderOptions& options) {
    const fs::path peer = source_dir() / "tests/peers/oidc";
    npm_ci_once(peer);
    std::vector<std::string> argv = {"node",
                                     (peer / "provider.mjs").string(),
                                     "--cert",
                                     ca.server_cert.string(),
                                     "--key",
                                     ca.server_key.string(),
                                     "--client-id",
                                     options.client_id,
                                     "--post-logout-redirect-uri",
                                     options.post_logout_redirect_uri};
    for (const std::string* resource :
         {&options.game_resource, &options.chat_resource, &options.web_api_resource}) {
      argv.push_back("--resource");
      argv.push_back(*resource);
    }
    if (!options.revocation)
      argv.push_back("--no-revocation");
    return argv;
  }

  void switch_listening(const std::string& command, bool listening) {
    process_.write_line(command);
    const std::string line = process_.read_line();
    if (line != nlohmann::json{{"listening", listening}}.dump())
      throw std::runtime_error("provider did not " + command + ": " + line);
  }

  // A test route: POST with a JSON body (GET without one); the answer's JSON.
  nlohmann::json call(const std::string& path, const nlohmann::json& body) const {
    http::Request request = body.is_null() ? http::Request::get(url(path))
                                           : std::move(http::Request::post(url(path)).json(body));
    auto answer = client_->send(request);
    if (!answer || answer->status != 200)
      throw std::runtime_error("provider test route " + path +
                               " failed: " + (answer ? answer->body : answer.error()));
    return nlohmann::json::parse(answer->body);
  }

  OidcProviderOptions options_;
  PeerProcess process_;
  std::string issuer_;
  std::shared_ptr<const http::Client> client_;
};

}  // namespace qz::test
