/*
 * Keeps one services record built from the defaults, which install_shell_services replaces whole.
 */
#include "launcher/script_api/shellServices.h"

ShellServices &shell_services()
{
  static ShellServices services;
  return services;
}

void install_shell_services(ShellServices services) { shell_services() = std::move(services); }
