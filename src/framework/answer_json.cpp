/*
 * Turns a command's answer into page text: ready-made JSON passes through unchanged, a value is
 * serialised.
 */
#include "framework/answer_json.h"

#include "framework/bridge/bridge_messages.h"

namespace qz::framework {

std::string answer_json_text(const CommandAnswer& answer) {
  if (const JsonText* text = std::get_if<JsonText>(&answer))
    return text->text;
  return ordered_json_text(std::get<AnswerJson>(answer));
}

}  // namespace qz::framework
