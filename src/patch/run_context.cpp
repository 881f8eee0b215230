#include "patch/run_context.h"

#include "base/runtime.h"

namespace qz::patch {

bool run_cancelled(const PatchRun& run) {
  return run.state.cancel->load() || run.runtime.shutting_down();
}

}  // namespace qz::patch
