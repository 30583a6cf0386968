#include "launcher/shell/launcherShellServices.h"

#include "launcher/script_api/shellServices.h"
#include "launcher/shell/appUpdater.h"
#include "launcher/shell/elementFunctions.h"
#include "launcher/shell/gameResPatcher/gameResPatcher.h"
#include "launcher/shell/messageBoxes.h"
#include "launcher/shell/pageBehaviours.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/shellFunctions.h"
#include "launcher/shell/statistics.h"

// Fills the script API's shell services with the shell's own functions. It copies the installed
// set, replaces its entries with lambdas over the shell, message box, element and updater
// functions, installs the set back and then installs the statistics service.
void install_launcher_shell_services()
{
  // Starting from a copy keeps every entry that this function does not set as it was.
  ShellServices s = shell_services();
  s.shellExecute = [](const char *path, const char *args, bool asBundle, bool newInstance) {
    return shell_execute(path, args, asBundle, newInstance);
  };
  s.countryCode = [] { return get_country_code(); };
  s.screenSize = [](int &w, int &h) { get_screen_size(w, h); };
  s.displayModes = [](std::set<std::pair<int, int>> &modes) { get_display_modes(modes); };
  s.questMessage = [](const char *text, const char *caption) { return questMessage(text, caption); };
  add_element_services(s);
  s.updateCarousel = [](const char *html) { carousel_behavior().setContent(html); };
  // The restart flag is set before exit_launcher, so it is already in place when the exit runs.
  s.restartLauncher = [] {
    set_restart_flag();
    exit_launcher();
  };
  s.errorMessage = [](const char *text, const char *caption) { errorMessage(text, caption); };
  s.patchGameResources = patch_update_game_resources;
  s.bundleResourcePath = [](const char *name) { return get_bundle_resource_path(name).str(); };
  // The bundle's CA file, registered per HTTPS host the script asks (setup_ca_for_url).
  s.caBundlePath = [] { return get_ca_bundle_path().str(); };
  s.newAppUpdater = new_app_updater;
  install_shell_services(std::move(s));
  install_stats_service();
}
