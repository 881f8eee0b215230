/*
 * Looks a call's name up in the command table, then runs its handler in place or hands it to the
 * runtime; both routes end in the same helper, which turns the result into the answer.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <exception>
#include <utility>

namespace qz::app {

namespace {

void run_and_answer(const Handler& handler, const framework::Invoke& call) {
  Result<framework::CommandAnswer> result;
  try {
    result = handler(call);
  } catch (const std::exception& error) {
    result = fail(fmt::format("Command {} failed: {}", call.command, error.what()));
  }
  if (result)
    call.responder.resolve(std::move(*result));
  else
    call.responder.reject(std::move(result.error()));
}

}  // namespace

bool dispatch(const CommandTable& table, Runtime& runtime, framework::Invoke call) {
  const auto row = find_command(call.command);
  if (!row)
    return false;
  if (kCommandRuns[*row] == Runs::kAtOnce) {
    run_and_answer(table.handler(*row), call);
    return true;
  }
  // The task holds its own handler and call, because `dispatch` can return, and its locals end,
  // before the task runs.
  auto task = [handler = table.handler(*row), call = std::move(call)] {
    run_and_answer(handler, call);
  };
  if (kCommandRuns[*row] == Runs::kBlockingTask)
    runtime.spawn_blocking(std::move(task));
  else
    runtime.spawn(std::move(task));
  return true;
}

bool dispatch_command(framework::Invoke call) {
  return dispatch(command_table(), process_runtime(), std::move(call));
}

}  // namespace qz::app
