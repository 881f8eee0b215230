// The single handler of the application's commands (names without a plugin prefix).
//
// For a command of the table it answers the call and returns true: a command that runs at once
// reads its parameters and runs its body right here, on the calling (main) thread; a task
// command is handed whole to a task on the runtime's workers (a blocking task to its blocking
// pool, so a body that waits minutes for another program holds no worker), which reads the
// parameters there and answers when the body ends; nobody waits for the task. For any other name it
// returns false without answering it: the framework then rejects it with "Command <name> not
// found".
//
// A body's result answers the call as JSON; its error text rejects the call unchanged. A body
// that throws rejects the call with "Command <name> failed: <the exception's text>", as the
// framework does for the calls it runs itself.
#pragma once

#include "app/command_table.h"
#include "base/runtime.h"
#include "framework/invoke.h"

namespace qz::app {

bool dispatch(const CommandTable& table, Runtime& runtime, framework::Invoke call);

// `dispatch` with the launcher's table and the process runtime: what the assembly installs.
bool dispatch_command(framework::Invoke call);

}  // namespace qz::app
