/*
 * Binds each replaceable host service to the shell's default function; one process-wide instance
 * is created on the first call to window_host_services.
 */
#include "launcher/shell/windowHostServices.h"

#include "launcher/script_api/launcherModule.h"
#include "launcher/shell/shellFunctions.h"
#include "platform/app/launchServices.h"

// A null URL reaches papp::open_url as an empty string.
WindowHostServices::WindowHostServices()
  : remountResources(&remount_launcher_resources),
    contentSize(&get_window_content_size),
    titleHeight(&get_window_title_height),
    screenSize(&get_screen_size),
    setFrame(&set_window_frame),
    setTitle(&set_window_title),
    terminate(&terminate_application),
    openUrl([](const char *url) { return papp::open_url(url ? url : ""); }),
    setupCaForUrl(&setup_ca_for_url)
{
}

WindowHostServices &window_host_services()
{
  static WindowHostServices services;
  return services;
}
