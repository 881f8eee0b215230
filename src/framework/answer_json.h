// JSON as it reaches a page, in a call's answer or an event's payload: its objects keep their
// members in the order they were added, so a value with a fixed member order is written in that
// order. A plain nlohmann::json converts into it with its members in ascending key order.
#pragma once

#include <nlohmann/json.hpp>

namespace qz::framework {

using AnswerJson = nlohmann::ordered_json;

}  // namespace qz::framework
