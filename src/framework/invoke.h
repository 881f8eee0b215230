// A call from a page, as the application hands it to a command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace qz::framework {

class AppHandle;

// Answers one call exactly once: with a JSON result or an error text. Copies share the one
// answer; answers after the first are dropped. Safe to use from any thread.
class Responder {
 public:
  using Sink = std::function<void(bool ok, nlohmann::json value_or_error)>;
  explicit Responder(Sink sink);
  void resolve(nlohmann::json result) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The arguments of a call: normally a JSON object read by key; a call may instead carry a
// raw byte body, and then every argument read fails.
using InvokeBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

struct Invoke {
  std::string command;
  InvokeBody body;
  std::string window;               // label of the calling window
  std::shared_ptr<AppHandle> app;   // the application, as the command sees it
  Responder responder;
};

}  // namespace qz::framework
