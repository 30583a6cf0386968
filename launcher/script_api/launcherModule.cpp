/*
 * Implements the platform side of the script API. It resolves the game folder and game bundle from
 * the script-set names through the bundle resource path, and copies the icon and property list
 * into the game bundle. It starts programs only after their resolved path passes the folder check
 * in startable, stubs out the registry and raw-process functions, detects a Steam start, registers
 * the CA file for each HTTPS host and builds the short file-list text.
 */
#include "launcher/script_api/launcherModule.h"

#include "launcher/script_api/scriptFolders.h"
#include "launcher/script_api/scriptMachineHooks.h"
#include "launcher/script_api/scriptStrResult.h"
#include "launcher/script_api/shellServices.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyUrl.h"
#include "vyplex/session/iVyplex2Strings.h"
#include "vyplex/session/vyHttp.h"

#include <cstring>

// The POSIX environment table that is_launched_from_steam scans.
extern char **environ;

std::string mac_game_bundle, mac_game_dir, mac_game_resource_name;
std::set<std::string> seen_https_hosts;

namespace
{
// run_exe_on_exit starts its program through shellExecute.
struct InstallShellExecuteHook
{
  InstallShellExecuteHook()
  {
    // This runs in the constructor of a static object, so the hook is set during static
    // initialization; the last two arguments are unused by shellExecute.
    script_machine_hooks().shellExecute = [](const char *file, const char *args) { return shellExecute(file, args, nullptr, 0); };
  }
} install_shell_execute_hook;

std::string resource_path(const std::string &relative) { return shell_services().bundleResourcePath(relative.c_str()); }

// The folders programs may be started from: the game folder, the game bundle and the launcher
// bundle, each with its links resolved.
bool startable(const std::string &resolved)
{
  // The last root is two levels above the bundle resource folder.
  std::string roots[] = {game_dir_path(), get_game_bundle_path().str(), resource_path("../..")};
  for (const std::string &root : roots)
  {
    std::string r = ScriptFolders::resolve(root);
    // An empty root is skipped, and so is a root that resolves to "/", since every path would lie
    // within it.
    if (!root.empty() && r != "/" && ScriptFolders::within(r, resolved))
      return true;
  }
  return false;
}
} // namespace

std::string game_dir_path() { return resource_path(mac_game_dir); }

const char *getGameDir()
{
  return script_str_return(game_dir_path());
}

VyPath get_game_bundle_path() { return VyPath(resource_path(mac_game_bundle)); }

bool copy_bundle_icon()
{
  VyPath bundle(resource_path(mac_game_bundle));
  VyPath gameDir(resource_path(mac_game_dir));
  // The game folder is made first, as the copies below go into the bundle that holds it.
  if (!vy_is_folder(gameDir) && !vy_create_folders(gameDir))
  {
    debug("Couldn't create folder %s", gameDir.c_str());
    return false;
  }
  const std::string icon = mac_game_resource_name + ".icns";
  const std::string list = mac_game_resource_name + ".plist";
  struct Copy
  {
    VyPath source, target;
  } copies[] = {
    {VyPath(resource_path(mac_game_resource_name + "/" + icon)), bundle.join("Contents/Resources/" + icon)},
    {VyPath(resource_path(mac_game_resource_name + "/" + list)), bundle.join("Contents/Info.plist")},
  };
  // A target that already exists is kept, and the first failed copy ends the loop with false. For
  // example, with the resource name "X", "X/X.icns" goes to "Contents/Resources/X.icns".
  for (const Copy &c : copies)
    if (!vy_exists(c.target) && !vy_copy_file(c.source, c.target, true))
    {
      debug("Couldn't copy %s to %s", c.source.c_str(), c.target.c_str());
      return false;
    }
  return true;
}

bool shellExecute(const char *file, const char *params, const char *, int)
{
  if (!file || !*file)
    return false;
  std::string text = file;
  // Backslashes become slashes so that a Windows-style path from the scripts names the same file.
  for (char &c : text)
    if (c == '\\')
      c = '/';
  VyPath path(text);
  // The check runs on the resolved path, so a link cannot lead outside the allowed roots; the
  // resolved path is also what gets started.
  std::string resolved = ScriptFolders::resolve(path.str());
  if (!startable(resolved))
  {
    debug("Refused to start %s: not inside the game or the launcher folders", path.c_str());
    return false;
  }
  return shell_services().shellExecute(resolved.c_str(), params ? params : "", vy_is_folder(VyPath(resolved)), false);
}

// These return false, or the given default, and touch nothing.
bool regValueExists(int, const char *, const char *) { return false; }
const char *getRegString(int, const char *, const char *, const char *def) { return def; }
int getRegInt(int, const char *, const char *, int def) { return def; }
bool setRegString(int, const char *, const char *, const char *) { return false; }
bool setRegInt(int, const char *, const char *, int) { return false; }
bool deleteRegValue(int, const char *, const char *) { return false; }
bool shellExecuteRaw(const char *, const char *, const char *, int) { return false; }
bool executeProcess(const char *, const char *, const char *, int) { return false; }

bool is_launched_from_steam()
{
  if (!environ)
    return false;
  // The comparison covers the name's 10 characters, so an entry whose name merely begins with
  // "SteamAppId" also counts.
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "SteamAppId", 10) == 0)
      return true;
  return false;
}

void setup_ca_for_url(const char *url)
{
  if (!url)
    return;
  if (vy_url_scheme(url) != "https")
    return;
  std::string host = vy_url_host(url);
  // Non-https URLs and URLs without a host are ignored, and a host already in the set returns at
  // once, so setCaFile runs once per host.
  if (host.empty() || seen_https_hosts.count(host))
    return;
  VyHttp::instance()->setCaFile(host, VyPath(shell_services().caBundlePath()));
  seen_https_hosts.insert(host);
}

void format_file_list(String &out, const IVyplex2Strings *list, const char *overflowFormat)
{
  std::string text;
  uint32_t count = list ? list->size() : 0;
  // The loop stops at five entries, and a null list counts as empty. For example, 7 entries give
  // five lines, then the overflow text filled with 2.
  for (uint32_t i = 0; i < count && i < 5; i++)
  {
    const char *s = list->get(i);
    text += s ? s : "";
    text += "\n";
  }
  out = text.c_str();
  if (count > 5 && overflowFormat)
  {
    // The format is a localized text: the engine's type-checked formatter fills it, so a
    // conversion that does not fit the number cannot read beyond it.
    out.aprintf(0, overflowFormat, int(count - 5));
    out.aprintf(0, "\n");
  }
}
