/*
 * Carries out the shell's platform requests: starting programs or application bundles, reading the
 * locale, screen and display modes, and sizing, framing and titling the main window. Starting goes
 * through split_argument_text or an argument vector into the one execute helper, which logs and
 * then opens a bundle or spawns a binary. Every window function asks shell_main_window, which
 * calls the installed provider, so they all act on the same window. The provider pointer is the
 * file's only state. remount_launcher_resources rebuilds the mounts from ShellState the way
 * application init did.
 */
#include "launcher/shell/shellFunctions.h"

#include "launcher/script_api/launcherState.h"
#include "launcher/script_api/mountedResources.h"
#include "launcher/shell/processStartup.h"
#include "launcher/shell/shellState.h"
#include "platform/app/application.h"
#include "platform/app/launchServices.h"
#include "platform/app/runLoop.h"
#include "platform/app/screen.h"
#include "platform/app/systemLocale.h"
#include "platform/app/window.h"
#include "prog/engine2/osApiWrappers/log.h"

#include <cctype>
#include <cstring>

namespace
{
papp::Window *first_window_with_view()
{
  // Windows are tried in the order papp::Window::all gives them, so with several content views the
  // first one wins.
  for (papp::Window *w : papp::Window::all())
    if (w->hasContentView())
      return w;
  return nullptr;
}
// Never null while the program runs: set_shell_main_window_provider puts the default back when
// given null.
papp::Window *(*mainWindowProvider)() = first_window_with_view;

std::string join_for_log(const std::vector<std::string> &args)
{
  std::string text;
  // Joins with single blanks and adds none in front of the first, e.g. {"-a", "b"} becomes "-a b";
  // an empty list gives "".
  for (const std::string &a : args)
    text += (text.empty() ? "" : " ") + a;
  return text;
}

bool execute(const char *path, const std::vector<std::string> &args, const char *argText, bool asBundle,
  bool newInstance)
{
  debug("Shell execute %s %s", path, argText);
  // A bundle is opened by the platform's launch services and receives no argument vector; args and
  // argText are only logged.
  if (asBundle)
  {
    debug("Running %sbundle %s %s", newInstance ? "new instance of " : "", path, argText);
    std::string error;
    bool ok = papp::open_application(path, newInstance, &error);
    debug("Application %s %s executed", path, ok ? "successfuly" : "not");
    return true;
  }
  debug("Running binary %s %s", path, argText);
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  // The spawned program's argv[0] is its own path, followed by the caller's arguments unchanged.
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  int error = 0;
  pid_t pid = papp::spawn_program(path, argv, &error);
  // A negative pid is the only failure signal; error then holds the code that spawn_program
  // reported.
  if (pid < 0)
  {
    debug("Couldn't run %s, error %d", path, error);
    return false;
  }
  debug("Forked child process with pid %d", int(pid));
  return true;
}
}  // namespace

std::vector<std::string> split_argument_text(const char *text)
{
  std::vector<std::string> args;
  if (!text)
    return args;
  std::string current;
  bool inArg = false;
  char quote = 0;
  // There are no escape characters. A quote runs until the same quote character appears again, and
  // an unclosed quote takes the rest of the text. For example, a 'b c'd "" gives "a", "b cd" and
  // "", because an empty pair of quotes still counts as an argument.
  for (const char *p = text; *p; ++p)
  {
    char c = *p;
    if (quote)
    {
      if (c == quote)
        quote = 0;
      else
        current += c;
    }
    else if (c == '\'' || c == '"')
    {
      quote = c;
      inArg = true;
    }
    else if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
    {
      // Runs of blanks produce no empty arguments, because only a started argument is pushed.
      if (inArg)
        args.push_back(current);
      current.clear();
      inArg = false;
    }
    else
    {
      current += c;
      inArg = true;
    }
  }
  if (inArg)
    args.push_back(current);
  return args;
}

bool shell_execute(const char *path, const char *args, bool asBundle, bool newInstance)
{
  if (!path)
    return false;
  // A null args becomes "" for the log and an empty list for the split.
  return execute(path, asBundle ? std::vector<std::string>() : split_argument_text(args), args ? args : "", asBundle,
    newInstance);
}

bool shell_execute_argv(const char *path, const std::vector<std::string> &args, bool asBundle, bool newInstance)
{
  if (!path)
    return false;
  // The joined text is a temporary that lives until execute returns, so its c_str stays valid for
  // the logging inside.
  return execute(path, asBundle ? std::vector<std::string>() : args, join_for_log(args).c_str(), asBundle,
    newInstance);
}

std::string get_country_code()
{
  std::string region = papp::locale_country_code();
  // Only the first two characters are used, so "US" gives "us", while an empty or one-letter
  // region falls back to "en".
  if (region.size() < 2)
    return "en";
  std::string code;
  code += char(tolower((unsigned char)region[0]));
  code += char(tolower((unsigned char)region[1]));
  return code;
}

void get_screen_size(int &width, int &height) { papp::screen_main_size(width, height); }

void get_display_modes(std::set<std::pair<int, int>> &modes)
{
  modes.clear();
  int w = 0, h = 0;
  get_screen_size(w, h);
  // The set sorts the pairs and drops duplicates, so the current size appears once even when
  // display_modes lists it too.
  modes.insert({w, h});
  for (const auto &mode : papp::display_modes())
    modes.insert(mode);
}

papp::Window *shell_main_window() { return mainWindowProvider ? mainWindowProvider() : nullptr; }

void set_shell_main_window_provider(papp::Window *(*provider)())
{
  mainWindowProvider = provider ? provider : first_window_with_view;
}

void get_window_content_size(int &width, int &height)
{
  width = height = 0;
  papp::Window *w = shell_main_window();
  // Without a window or a content view both values stay 0.
  if (!w || !w->hasContentView())
    return;
  papp::Rect r = w->contentViewFrame();
  // The frame's doubles are truncated toward zero.
  width = int(r.width);
  height = int(r.height);
}

int get_window_title_height()
{
  papp::Window *w = shell_main_window();
  if (!w)
    return 0;
  double content = w->hasContentView() ? w->contentViewFrame().height : 0;
  // The title height is the frame height minus the content height, e.g. 622 - 600 = 22; without a
  // content view the whole frame height is returned.
  return int(w->frame().height - content);
}

void set_window_frame(int x, int y, int width, int height)
{
  if (papp::Window *w = shell_main_window())
    w->setFrame(papp::Rect{double(x), double(y), double(width), double(height)}, true);
}

void set_window_title(const char *text)
{
  if (papp::Window *w = shell_main_window())
    w->setTitle(text ? text : "");
}

void terminate_application()
{
  // The terminate call is only queued here, so this function can be called from any thread; when
  // the block runs and no shared application exists, nothing happens.
  papp::perform_on_main_thread([] {
    if (papp::Application *app = papp::Application::shared())
      app->terminate();
  });
}

void set_restart_flag() { launcher_state().restart.store(true); }

void remount_launcher_resources()
{
  MountedResources &mounts = mounted_resources();
  // Everything is unmounted first, so nothing mounted earlier remains alongside the new mounts.
  mounts.unmountAll();
  const ShellState &shell = shell_state();
  // Each data folder is mounted at the root in the set's case-insensitive path order; the bundled
  // archive is mounted only when no folder was given.
  if (!shell.dataFolders.empty())
    for (const VyPath &folder : shell.dataFolders)
      mounts.mountFolder("", folder);
  else
    mounts.mountFile("", get_bundle_resource_path("launcherr.dat"));
}
