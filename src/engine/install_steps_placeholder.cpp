// PLACEHOLDER, to be deleted when the real install steps (install_steps.cpp) are merged.
// It only lets the engine link and be tested meanwhile: no step is performed, only the
// progress milestones of the steps are shown.
#include "engine/install_steps.hpp"

namespace quill {

void RunPreparationSteps(InstallStepContext&) {}

void RunInstallSteps(InstallStepContext& context) {
  for (const int progress : {90, 95, 100}) {
    context.pass_gate();
    context.show_progress(progress);
  }
}

}  // namespace quill
