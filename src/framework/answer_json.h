// JSON as it reaches a page, in a call's answer or an event's payload: its objects keep their
// members in the order they were added, so a value with a fixed member order is written in that
// order. A plain nlohmann::json converts into it with its members in ascending key order.
//
// A command may instead answer with JSON text it wrote itself (a large answer, written without
// building a value first); the page receives it as it stands.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace qz::framework {

using AnswerJson = nlohmann::ordered_json;

// One complete JSON value as text, valid UTF-8, written by the command that answers with it.
struct JsonText {
  std::string text;
};

// A command's answer: a JSON value, or the JSON text of one.
using CommandAnswer = std::variant<AnswerJson, JsonText>;

// A command's answer as the JSON text the page receives.
std::string answer_json_text(const CommandAnswer& answer);

}  // namespace qz::framework
