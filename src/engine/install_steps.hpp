// The install steps that the engine runs around the extraction of its entries.
#pragma once

namespace quill {

class tinstallengine;

struct InstallSteps {
  // Before extraction: close the running product and its resident monitor, remove the
  // services of an earlier installation. Silent.
  static void Prepare(tinstallengine& engine);
  // After a successful extraction: uninstaller copy, App Paths values, file association,
  // shell extension and AutoPlay, services, uninstall entry, shortcuts, progress 90/95/100.
  // Passes the engine's gate between steps. Raises RegistryError or ShellLinkError, which
  // end the steps at once.
  static void Finish(tinstallengine& engine);
};

}  // namespace quill
