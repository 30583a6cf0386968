// Small platform functions of the launcher shell: starting programs and application bundles,
// the country code, the screen and its display modes, the main window's size, frame and title,
// terminating the application, the restart flag and the remount of the launcher's resources.
// Main thread, except terminate_application (any thread).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace papp
{
class Window;
}

// Starts a program (as a bundle: an application bundle, which gets no arguments) with its
// argument text, split into an argument vector by split_argument_text. True when started.
bool shell_execute(const char *path, const char *args, bool asBundle, bool newInstance);
// The same with an argument vector (without the program itself), kept as it is.
bool shell_execute_argv(const char *path, const std::vector<std::string> &args, bool asBundle, bool newInstance);
// Splits an argument text at blanks; single or double quotes group blanks into one argument
// (the quotes are dropped). The relaunch's form "'%s' " reads back as the original arguments.
std::vector<std::string> split_argument_text(const char *text);

// Two lower-case letters of the system locale's region, "en" without one.
std::string get_country_code();
void get_screen_size(int &width, int &height);
void get_display_modes(std::set<std::pair<int, int>> &modes);

// The main window: the platform window that shows the kit window. By default the first window
// with a content view; the main window's owner may install a provider that says which it is.
papp::Window *shell_main_window();
void set_shell_main_window_provider(papp::Window *(*provider)());

void get_window_content_size(int &width, int &height);
int get_window_title_height();
void set_window_frame(int x, int y, int width, int height);
void set_window_title(const char *text);

// Queues the application's terminate for the main thread's next run-loop pass. Any thread.
void terminate_application();
// The exit sequence then starts a new launcher instance.
void set_restart_flag();
// Unmounts the launcher's resources and mounts them again as application init did (the data
// folders, else the resource archive); the command line is not read again.
void remount_launcher_resources();
