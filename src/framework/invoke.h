// A call from a page, as the application hands it to a command handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_reader.h"
#include "base/result.h"
#include "framework/answer_json.h"
#include "framework/channel.h"

namespace qz::framework {

class AppHandle;

// Answers one call exactly once: with a JSON result or an error text. Copies share the one
// answer; answers after the first are dropped. Safe to use from any thread. When the last copy
// goes without an answer, the call is rejected with "Command <name> ended without an answer".
class Responder {
 public:
  // The result, or the error text as a JSON string.
  using Sink = std::function<void(bool ok, CommandAnswer value_or_error)>;
  Responder(std::string command, Sink sink);
  void resolve(CommandAnswer result) const;
  void reject(std::string error) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The arguments of a call: normally a JSON object read by key; a call may instead carry a
// raw byte body, and then every argument read fails.
using InvokeBody = std::variant<nlohmann::json, std::vector<uint8_t>>;

// Opens the channel a page passed as "__CHANNEL__:<n>"; its messages go to the calling page.
using ChannelOpener = std::function<Result<Channel>(std::string_view reference)>;

struct Invoke {
  std::string command;
  InvokeBody body;
  std::string window;              // label of the calling window
  std::shared_ptr<AppHandle> app;  // the application, as the command sees it
  Responder responder;
  ChannelOpener channel_opener;
  // The keys that the request's text gave more than once in an object of `body`, so that the
  // readers of record arguments refuse them ("duplicate field `<key>`"). Null when the call was
  // not read from a text. It knows the objects of `body` itself, which moves keep and copies do
  // not: move the body, never copy it, on its way to the readers.
  std::shared_ptr<const qz::json::Duplicates> repeated_keys;

  // The channel behind a reference argument. Fails for a text that is no channel reference,
  // and for a channel of the page that is open already.
  Result<Channel> channel(std::string_view reference) const;
};

}  // namespace qz::framework
