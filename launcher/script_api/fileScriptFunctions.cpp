/*
 * Implements the scripts' file functions. Each one resolves its path through the launcher's script
 * folders before it touches the disk, and answers with its failure value when that resolution is
 * empty. Listings go through mask_inside and then the engine's finder; reads go through
 * read_text_lines, and removal unlinks the resolved entry.
 */
#include "launcher/script_api/fileScriptFunctions.h"

#include "launcher/script_api/scriptFolders.h"
#include "prog/engine2/osApiWrappers/basePath.h"
#include "prog/engine2/osApiWrappers/findFile.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/gameLibs/pivon/bindPivon/pivonVM.h"
#include "vyplex/base/vyFileSystem.h"
#include "vyplex/base/vyPath.h"

#include <cstring>
#include <unistd.h>

namespace
{
void log_refused(const std::string &path) { debug("Path %s is outside the launcher's folders, refused", path.c_str()); }

// Whether the finder's search for the mask stays inside: an absolute mask's folder inside the
// launcher's folders; a relative mask's folder below every base path it is searched under.
bool mask_inside(const std::string &mask)
{
  std::string m = vy_to_slashes(mask);
  size_t slash = m.find_last_of('/');
  if (!m.empty() && m[0] == '/')
    return !script_folders().resolveInside(slash == 0 ? std::string("/") : m.substr(0, slash)).empty();
  std::string part = slash == std::string::npos ? std::string() : m.substr(0, slash);
  // Slots are walked up to the first empty one; an empty base stands for ".", and the mask's
  // folder must resolve within every base's root. With no base path set, a relative mask passes.
  for (int slot = 0; slot < MAX_BASE_PATHS; slot++)
  {
    const char *base = base_path_at(slot);
    if (!base)
      break;
    std::string folder = *base ? base : ".";
    std::string root = ScriptFolders::resolve(folder);
    if (!ScriptFolders::within(root, ScriptFolders::resolve(part.empty() ? folder : folder + "/" + part)))
      return false;
  }
  return true;
}

PivonObject find_all(const char *mask, bool folders)
{
  PivonObject names = PivonVM::newArray(0);
  if (!mask_inside(mask))
  {
    log_refused(mask);
    return names;
  }
  FindFileState state;
  // For folders the finder is asked to include them, and the attribute test drops the plain files
  // it still yields.
  if (find_file_first(mask, folders ? FIND_FILE_FOLDERS : 0, &state))
    do
      if (!folders || (state.attr & FIND_FILE_FOLDERS))
        names.appendToArray(state.foundName);
    while (find_file_next(&state));
  // The state is closed also when the first search found nothing.
  find_file_close(&state);
  return names;
}
} // namespace

PivonObject findAllFiles(const char *mask) { return find_all(mask, false); }

PivonObject findAllDirs(const char *mask) { return find_all(mask, true); }

bool fileExists(const char *path)
{
  VyPath given(path);
  if (given.empty())
    return false;
  // An empty resolution gives false before access is asked.
  const std::string inside = script_path_inside(given.str());
  return !inside.empty() && access(inside.c_str(), F_OK) == 0;
}

std::vector<std::string> read_text_lines(FILE *file)
{
  std::vector<std::string> lines;
  char buffer[1024];
  while (fgets(buffer, sizeof(buffer), file))
  {
    size_t len = strlen(buffer);
    // A CRLF line keeps its text alone; a 1,023-byte piece without a line end is kept whole, and
    // the rest of the line comes as the next piece.
    while (len > 0 && (buffer[len - 1] == '\n' || buffer[len - 1] == '\r'))
      len--;
    lines.emplace_back(buffer, len);
  }
  return lines;
}

PivonObject loadTextFile(const char *path)
{
  VyPath given(path);
  std::string inside = script_folders().resolveInside(given.str());
  if (inside.empty())
  {
    // An empty path also resolves to nothing, but only a given one is logged.
    if (!given.empty())
      log_refused(given.str());
    return PivonObject();
  }
  FILE *file = fopen(inside.c_str(), "r");
  if (!file)
    return PivonObject();
  std::vector<std::string> lines = read_text_lines(file);
  fclose(file);
  PivonObject array = PivonVM::newArray(0);
  for (const std::string &line : lines)
    array.appendToArray(line.c_str());
  return array;
}

bool saveFile(const char *path, PivonObject text)
{
  VyPath given(path);
  std::string inside = script_folders().resolveInside(given.str());
  if (inside.empty())
  {
    log_refused(given.str());
    return false;
  }
  VyPath target(inside);
  VyPath folder = target.getParent();
  if (!vy_is_folder(folder))
  {
    debug("Trying to create folder %s", folder.c_str());
    if (!vy_create_folders(folder))
      debug("Couldn't create folder %s", folder.c_str());
  }
  // Only a string value is written; any other type returns false.
  const char *s = text.valueType() == OT_STRING ? text.asString() : nullptr;
  if (!s)
    return false;
  return vy_write_string_file(target, std::string(s));
}

bool removeFile(const char *path)
{
  if (!*path)
    return false;
  VyPath given(path);
  std::string entry = script_folders().resolveEntryInside(given.str());
  if (entry.empty())
  {
    log_refused(given.str());
    return false;
  }
  // A failing unlink, such as for a missing file, gives false.
  return unlink(entry.c_str()) == 0;
}
