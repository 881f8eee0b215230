// For the online services' tests: the stand-in of the service's web API,
// tests/peers/online/service.mjs (real tRPC procedures from npm's @trpc/server, the feature-flag
// path, the chat WebSocket from npm's ws, a request log), on 127.0.0.1 over HTTPS with the test
// CA's certificate. It runs for as
// long as its object lives; the object's end stops it, however the test went.
//
//   test::TestOnlineService service(ca, "flag-key");
//   service.configure({{"tokens", {"t"}}, {"data", {{"chat.unread", {{"total", 7}}}}}});
//   ... fetch_unread_summary(client, service.base(), "public", "t") ...
//   service.requests();  // what it was asked
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "testing/child.h"
#include "testing/peers.h"

namespace qz::test {

// An HTTP client that trusts the test CA too.
inline std::shared_ptr<const http::Client> client_trusting_ca(const TestCa& ca) {
  auto client = http::Client::create(http::ClientOptions{.extra_ca_file = ca.ca_cert});
  if (!client)
    throw std::runtime_error(client.error());
  return std::make_shared<const http::Client>(std::move(*client));
}

class TestOnlineService {
 public:
  TestOnlineService(const TestCa& ca, const std::string& flag_key)
      : process_(arguments(ca, flag_key)), client_(client_trusting_ca(ca)) {
    port_ = nlohmann::json::parse(process_.read_line()).at("port").get<int>();
  }

  // The web API's address: "https://127.0.0.1:{port}", no trailing '/'.
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Forgets every setting, script, hold and logged request.
  void reset() const { call("/test/reset", nlohmann::json::object()); }
  // Merges {"tokens", "data", "emblems", "flags"} into its settings (service.mjs says what each
  // does).
  void configure(const nlohmann::json& settings) const { call("/test/config", settings); }
  // The next request to `path` gets this answer: {"status", "body", "headers", "fill", "fault"}.
  void script(const std::string& path, nlohmann::json answer) const {
    answer["path"] = path;
    call("/test/script", answer);
  }
  // Requests to `path` wait until `count` of them wait, then all go on.
  void hold(const std::string& path, int count) const {
    call("/test/hold", {{"path", path}, {"count", count}});
  }
  // Requests to `path` wait at a gate until open(path) lets them go; with `keep` the gate stays
  // for later requests. `gated` returns once `count` requests wait there.
  void gate(const std::string& path) const { call("/test/gate", {{"path", path}}); }
  void gated(const std::string& path, int count) const {
    call("/test/gated", {{"path", path}, {"count", count}});
  }
  void open(const std::string& path, bool keep = false) const {
    call("/test/open", {{"path", path}, {"keep", keep}});
  }

  // The chat WebSocket's routes (service.mjs says what each takes); each acts on the newest
  // connection unless the body names an "id". `ws_wait` answers the connection's log once the
  // condition holds (or the connection has closed).
  nlohmann::json ws_log() const { return call("/test/ws/log", nlohmann::json::object()); }
  nlohmann::json ws_wait(const nlohmann::json& condition) const {
    return call("/test/ws/wait", condition);
  }
  void ws_send(const nlohmann::json& what) const { call("/test/ws/send", what); }
  void ws_mark(const std::string& data) const { call("/test/ws/mark", {{"data", data}}); }
  void ws_reply(size_t after, const std::string& text) const {
    call("/test/ws/reply", {{"after", after}, {"text", text}});
  }

  // Every request so far: [{"method", "path", "query", "params", "headers"}].
  std::vector<nlohmann::json> requests() const {
    auto log = client_->send(http::Request::get(base() + "/test/requests"));
    if (!log || log->status != 200)
      throw std::runtime_error("the service's request log did not answer");
    return nlohmann::json::parse(log->body).get<std::vector<nlohmann::json>>();
  }

 private:
  static std::vector<std::string> arguments(const TestCa& ca, const std::string& flag_key) {
    const fs::path peer = source_dir() / "tests/peers/online";
    npm_ci_once(peer);
    return {"node",  (peer / "service.mjs").string(), "--cert",     ca.server_cert.string(),
            "--key", ca.server_key.string(),          "--flag-key", flag_key};
  }

  nlohmann::json call(const std::string& path, const nlohmann::json& body) const {
    auto answer = client_->send(std::move(http::Request::post(base() + path).json(body)));
    if (!answer || answer->status != 200)
      throw std::runtime_error("test route " + path +
                               " failed: " + (answer ? answer->body : answer.error()));
    return nlohmann::json::parse(answer->body);
  }

  PeerProcess process_;
  std::shared_ptr<const http::Client> client_;
  int port_ = 0;
};

}  // namespace qz::test
