/*
 * Keeps the named-folder registry: a map from location name to path, filled by add_location, which
 * expands one braced base name through folders_get_base. Base folders come from the executable's
 * link in /proc, the working directory, /tmp, or a game data folder under the home folder named by
 * set_game_folder_name. Base and location folders are created when they are missing.
 */
#include "prog/engine2/osApiWrappers/foldersRegistry.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/pathStrings.h"

#include <map>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
std::map<std::string, std::string> registry;
String game_folder_name;
bool folders_inited = false;

bool is_dir(const char *path)
{
  struct stat st;
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void create_when_missing(const String &path)
{
  if (path.empty() || is_dir(path.str()))
    return;
  debug("Folders: Creating %s", path.str());
  make_dirs(path.str());
}

const char *home_folder()
{
  if (const char *home = getenv("HOME"))
    if (*home)
      return home;
  // Without HOME in the environment the user's entry in the password database names the home folder.
  if (const passwd *pw = getpwuid(getuid()))
    if (pw->pw_dir && *pw->pw_dir)
      return pw->pw_dir;
  return nullptr;
}

String game_data_dir(bool create)
{
  String s;
  const char *home = home_folder();
  // Without a home folder or a game folder name the result is empty and nothing is created.
  if (!home || game_folder_name.empty())
    return s;
  // For home "/home/u" and name "Game" this gives "/home/u/My Games/Game".
  s.printf(0, "%s/%s/%s", home, "My Games", game_folder_name.str());
  if (create)
    create_when_missing(s);
  return s;
}

// Replaces what by with until no what is left (the search goes on at the replacement, so a run
// of "///" becomes "/"). Each round builds the text anew, copying between distinct buffers.
void replace_all(std::string &s, const char *what, const char *with)
{
  const size_t n = strlen(what);
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos))
  {
    std::string out;
    out.reserve(s.size());
    out.append(s, 0, pos);
    out.append(with);
    out.append(s, pos + n, std::string::npos);
    s.swap(out);
  }
}
} // namespace

void set_game_folder_name(const char *name)
{
  // Null is stored as an empty name. The flag is set either way, which lets
  // load_locations_from_blk run.
  game_folder_name = name ? name : "";
  folders_inited = true;
}

const char *get_game_folder_name() { return game_folder_name.str(); }
bool game_folder_name_set() { return folders_inited; }

String folders_exe_dir_of(const char *exe_path)
{
  std::string p = exe_path ? exe_path : "";
  std::vector<char> buf(p.begin(), p.end());
  buf.push_back(0);
  simplify_path(buf.data());
  const char *slash = strrchr(buf.data(), '/');
  if (!slash)
    return String("./");
  // The result is cut after the last '/': "/opt/g/bin/game" gives "/opt/g/bin/".
  return String(buf.data(), int(slash - buf.data()) + 1);
}

String folders_get_exe_dir()
{
  std::vector<char> buf(516);
  for (;;)
  {
    // readlink writes no terminating zero and returns the stored length. A length equal to the
    // buffer size may mean the path was cut.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0)
      break;
    if (size_t(n) < buf.size())
    {
      buf[size_t(n)] = 0;
      return folders_exe_dir_of(buf.data());
    }
    // The path filled the buffer: it may be cut, so ask again with more room.
    if (buf.size() >= 65536)
      break;
    // Sizes double from 516 bytes; the last try uses 66048 bytes before giving up.
    buf.resize(buf.size() * 2 < 774 ? 774 : buf.size() * 2);
  }
  logerr("Could not allocate enough memory to get executable path. ");
  return String();
}

bool folders_get_base(const char *base, String &out)
{
  out.clear();
  if (!strcasecmp(base, "exedir"))
    out = folders_get_exe_dir();
  else if (!strcasecmp(base, "gamedir"))
  {
    char cwd[1548];
    // If getcwd fails the result stays empty, but the base still counts as known.
    if (getcwd(cwd, sizeof(cwd)))
      out = cwd;
  }
  else if (!strcasecmp(base, "gamedatadir"))
    out = game_data_dir(true);
  else if (!strcasecmp(base, "tempdir"))
  {
    out = "/tmp";
    create_when_missing(out);
  }
  else if (!strcasecmp(base, "localappdata") || !strcasecmp(base, "commonappdata"))
    out = game_data_dir(true);
  else if (!strcasecmp(base, "downloads"))
  {
    String data = game_data_dir(true);
    out.printf(0, "%s/%s", data.str(), "downloads");
    create_when_missing(out);
  }
  else
    return false;
  return true;
}

void add_location(const char *name, const char *value, bool create)
{
  if (!name)
    return;
  std::string path;
  // Only the first '{' and the '}' after it count. A value without them, or with an unknown base
  // name, registers an empty path and creates nothing.
  const char *open = value ? strchr(value, '{') : nullptr;
  const char *close = open ? strchr(open + 1, '}') : nullptr;
  if (open && close)
  {
    std::string base(open + 1, close);
    String folder;
    if (folders_get_base(base.c_str(), folder))
    {
      path.assign(value, open);
      path += folder.str();
      path += close + 1;
      // Joining can double a separator, so runs of "//" collapse to one and a backslash before '/'
      // is dropped.
      replace_all(path, "//", "/");
      replace_all(path, "\\/", "/");
    }
  }
  registry.emplace(name, path); // a name already present keeps its earlier path
  debug("Added location: %s -> %s, create flag: %d", name, path.c_str(), create ? 1 : 0);
  if (create && !path.empty())
    make_dirs(path.c_str());
}

const char *get_location(const char *name, const char *def)
{
  // A null name finds nothing and returns def.
  auto it = name ? registry.find(name) : registry.end();
  return it != registry.end() ? it->second.c_str() : def;
}

void remove_location(const char *name)
{
  if (name)
    registry.erase(name);
}
