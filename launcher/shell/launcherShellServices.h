// The shell's side of what the script API asks of it (ShellServices): starting programs, the
// country code, the screen and its modes, and the yes/no question box.
#pragma once

void install_launcher_shell_services();
