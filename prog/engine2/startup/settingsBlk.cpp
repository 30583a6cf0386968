/*
 * Holds the two global settings blocks and builds the main one in layers: the base file, then an
 * optional texture-streaming file whose "texStreaming" block replaces the one in the settings,
 * then a platform ".patch" text parsed into the block, and last an override block made from an
 * override file and "config" switches. merge_config_override applies overrides in one of two ways.
 * Either it replaces every named param (when "__allow_force_apply_all" or force_all says so), or
 * it sets only the params listed under "__allowedConfigOverrides". Loading runs with the quiet bit
 * set, which is cleared on every sub-block at the end. The path used is stored as
 * "__settings_blk_path", so a later call with a null file reloads the same file.
 */
#include "prog/engine2/startup/settingsBlk.h"
#include "prog/engine2/startup/commandLine.h"
#include "prog/engine2/startup/fatalError.h"
#include "prog/engine2/coreUtil/tab.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/memory/frameMemAlloc.h"
#include "prog/engine2/osApiWrappers/fileIo.h"
#include "prog/engine2/osApiWrappers/fileOps.h"
#include "prog/engine2/osApiWrappers/filePackSeam.h"
#include "prog/engine2/osApiWrappers/log.h"
#include "prog/engine2/osApiWrappers/platform.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

DataBlock settings_blk;
DataBlock aux_settings_blk;
const DataBlock *(*get_settings_blk)() = nullptr;
const DataBlock *(*get_aux_settings_blk)() = nullptr;

void init_settings_accessors()
{
  // Lambdas without captures convert to plain function pointers. They hand out the globals'
  // addresses, so callers see every later reload.
  get_settings_blk = []() -> const DataBlock * { return &settings_blk; };
  get_aux_settings_blk = []() -> const DataBlock * { return &aux_settings_blk; };
}

void reset_settings_blks()
{
  settings_blk.reset();
  aux_settings_blk.reset();
}

void clear_quiet_recursive(DataBlock *blk)
{
  blk->setQuiet(false);
  for (int i = 0; i < blk->blockCount(); i++)
    clear_quiet_recursive(blk->getBlock(i));
}

// With a null name, the param's own name is looked up from its name id. A given name copies the
// value under that other name. Types not listed below fall to default and copy nothing.
void copy_param_by_index(DataBlock *target, const DataBlock *source, int index, bool set, const char *name)
{
  if (!name)
    name = source->getName(source->getParamNameId(index));
  switch (source->getParamType(index))
  {
#define COPY_CASE(TYPE, Suffix, getter)                            \
  case TYPE:                                                       \
    if (set)                                                       \
      target->set##Suffix(name, source->getter(index));            \
    else                                                           \
      target->add##Suffix(name, source->getter(index));            \
    break;
    COPY_CASE(TYPE_STRING, Str, getStrByIndex)
    COPY_CASE(TYPE_INT, Int, getIntByIndex)
    COPY_CASE(TYPE_REAL, Real, getRealByIndex)
    COPY_CASE(TYPE_POINT2, Point2, getPoint2ByIndex)
    COPY_CASE(TYPE_POINT3, Point3, getPoint3ByIndex)
    COPY_CASE(TYPE_POINT4, Point4, getPoint4ByIndex)
    COPY_CASE(TYPE_IPOINT2, IPoint2, getIPoint2ByIndex)
    COPY_CASE(TYPE_IPOINT3, IPoint3, getIPoint3ByIndex)
    COPY_CASE(TYPE_BOOL, Bool, getBoolByIndex)
    COPY_CASE(TYPE_E3DCOLOR, E3dcolor, getE3dcolorByIndex)
    COPY_CASE(TYPE_MATRIX, Tm, getTmByIndex)
    COPY_CASE(TYPE_INT64, Int64, getInt64ByIndex)
#undef COPY_CASE
    default: break;
  }
}

// Sub-blocks are merged first, each recursively into the target's block of the same name. For
// params, every target param named in the override is then removed, duplicates included, and all
// override params are added in their order. Example: the target has "a=1", and the override has
// "a=2" and "a=3". The result holds "a=2" and "a=3" and no "a=1".
void apply_all_overrides(DataBlock *target, const DataBlock *override_blk)
{
  for (int i = 0; i < override_blk->blockCount(); i++)
  {
    const DataBlock *sub = override_blk->getBlock(i);
    apply_all_overrides(target->addBlock(sub->getBlockName()), sub);
  }
  for (int i = 0; i < override_blk->paramCount(); i++)
  {
    const char *name = override_blk->getName(override_blk->getParamNameId(i));
    // Removal runs in its own loop before any add. If removal and adding were interleaved, a
    // second "a" in the override would remove the first one just added.
    while (target->removeParam(name))
      ;
  }
  for (int i = 0; i < override_blk->paramCount(); i++)
    copy_param_by_index(target, override_blk, i, false);
}

// Only params whose name has any param in allowed pass (its value is not read), unless
// "__allow_all_params" is true there. Copying uses set, so repeated names in the override change
// the same param and the last one wins. Sub-blocks are entered only where allowed has a block of
// the same name; all others are ignored with their contents.
void apply_allowed_overrides(DataBlock *target, const DataBlock *override_blk, const DataBlock *allowed)
{
  bool all = allowed->getBool("__allow_all_params", false);
  for (int i = 0; i < override_blk->paramCount(); i++)
  {
    const char *name = override_blk->getName(override_blk->getParamNameId(i));
    if (all || allowed->findParam(name) >= 0)
      copy_param_by_index(target, override_blk, i, true);
  }
  for (int i = 0; i < override_blk->blockCount(); i++)
  {
    const DataBlock *sub = override_blk->getBlock(i);
    if (const DataBlock *allowed_sub = allowed->getBlockByName(sub->getBlockName()))
      apply_allowed_overrides(target->addBlock(sub->getBlockName()), sub, allowed_sub);
  }
}

// The raw override is stored as "originalConfigBlk" before anything is applied.
// "__allow_force_apply_all" in the settings wins over force_all, which is only its default.
// Without forcing and without an "__allowedConfigOverrides" block, nothing but that copy is
// applied.
void merge_config_override(DataBlock *settings, const DataBlock *override_blk, bool force_all, bool keep_copy)
{
  if (keep_copy)
    settings->addBlock("originalConfigBlk")->setFrom(override_blk);
  if (settings->getBool("__allow_force_apply_all", force_all))
    apply_all_overrides(settings, override_blk);
  else if (const DataBlock *allowed = settings->getBlockByName("__allowedConfigOverrides"))
    apply_allowed_overrides(settings, override_blk, allowed);
}

void apply_settings_override(const DataBlock *override_blk, bool force_all, bool keep_copy)
{
  merge_config_override(&settings_blk, override_blk, force_all, keep_copy);
}

// Example: "graphics/quality:t=high". The path is "graphics/quality:t". The loop selects
// "graphics" and leaves name at "quality:t". The statement "quality:t=high" is then parsed as text
// and merged into that block. Text longer than 255 characters is cut by snprintf. A switch without
// '=' or one that fails to parse only logs a warning.
void apply_config_switch(DataBlock *block, const char *text, const char *context)
{
  char buf[256];
  snprintf(buf, sizeof(buf), "%s", text ? text : "");
  bool applied = false;
  char *eq = strchr(buf, '=');
  if (eq)
  {
    // Names before the last '/' of the part before '=' select (or add) the sub-blocks.
    char path[256];
    memcpy(path, buf, size_t(eq - buf));
    path[eq - buf] = 0;
    DataBlock *target = block;
    char *name = path;
    for (char *slash; (slash = strchr(name, '/')) != nullptr; name = slash + 1)
    {
      *slash = 0;
      target = target->addBlock(name);
    }
    // name's offset inside path equals its offset inside buf, because path is a copy of buf's
    // start.
    const char *statement = buf + (name - path);
    DataBlock tmp(frame_mem_for_thread(), 0);
    if (tmp.loadFromText(statement, int(strlen(statement)), context))
    {
      apply_all_overrides(target, &tmp);
      applied = true;
    }
  }
  if (applied)
    debug("applied '%s' to '%s'", buf, context);
  else
    logwarn("can't apply '%s' to '%s'", buf, context);
}

// find_arg_value advances pos, so each call yields the next "config" value in command-line order.
// Since apply_all_overrides removes and re-adds, a later switch for the same name replaces an
// earlier one.
void apply_config_switches(DataBlock *blk)
{
  int pos = 0;
  while (const char *v = find_arg_value("config", &pos, nullptr))
    if (strchr(v, '='))
      apply_config_switch(blk, v, "config");
}

void load_aux_settings_blk(const char *file)
{
  aux_settings_blk.setQuiet(true);
  aux_settings_blk.load(file);
  clear_quiet_recursive(&aux_settings_blk);
}

// Example: "settings.blk" becomes "settings." and then "settings.<platform>.patch". A name without
// ".blk" just gets ".<platform>.patch" appended.
static void apply_patch_file(const char *file)
{
  char patch[600];
  snprintf(patch, 516, "%s", file);
  size_t n = strlen(patch);
  if (n >= 4 && strcasecmp(patch + n - 4, ".blk") == 0)
    patch[n - 3] = 0; // keep the point: "settings.blk" gives "settings.<platform>.patch"
  snprintf(patch + strlen(patch), sizeof(patch) - strlen(patch), "%s.patch", platform_name());

  uint32_t flags = OF_READ | OF_QUIET;
  // When the base file is found in a pack, the patch is opened from packs only.
  if (file_pack_find(file, nullptr).data)
    flags |= OF_PACKS_ONLY;
  FileHandle fp = file_open(patch, flags);
  // A missing patch file is not an error: OF_QUIET is set and the function returns.
  if (!fp)
    return;
  int len = file_length(fp);
  Tab<char> text(temp_allocator);
  if (len > 0)
  {
    text.resize(len);
    len = file_read(fp, text.data(), len);
    // The buffer shrinks to the bytes actually read, and a negative read count gives 0.
    text.resize(len > 0 ? len : 0);
  }
  file_close(fp);
  text.push_back('\n');
  text.push_back('\n');
  bool ok = settings_blk.loadText(text, ".patch");
  debug("%s: patching with %s: %d", "ogs_load_settings_blk", patch, ok ? 1 : 0);
}

void ogs_load_settings_blk(bool with_cmdline, const char *file, const char *override_file, bool force_all, bool keep_copy)
{
  char *name_copy = nullptr;
  if (!file)
  {
    // The stored path is copied because load below replaces the block that holds that string,
    // while file is still used after the load.
    const char *stored = settings_blk.getStr("__settings_blk_path", "settings.blk");
    name_copy = mem_strdup(stored ? stored : "", string_allocator);
    file = name_copy;
  }

  settings_blk.setQuiet(true);
  settings_blk.load(file);

  // A texStreamingFile that fails to load, or has no "texStreaming" block, is fatal. Otherwise its
  // block replaces the settings' own, and the param is removed.
  if (const char *tex_file = settings_blk.getStr("texStreamingFile", nullptr))
  {
    DataBlock tex;
    if (!tex.load(tex_file))
      ORV_FATAL("failed to load texStreamingFile=%s", tex_file);
    const DataBlock *found = tex.getBlockByName("texStreaming");
    if (!found)
      ORV_FATAL("failed to get %s block in texStreamingFile=%s", "texStreaming", tex_file);
    settings_blk.removeBlock("texStreaming");
    settings_blk.removeParam("texStreamingFile");
    settings_blk.addNewBlockCopy(found, "texStreaming");
  }

  // The patch is applied before the overrides, so override files and switches win over patched
  // values.
  apply_patch_file(file);

  // A missing override file is skipped silently. Switches are applied onto tmp after the file, so
  // they win for the same names. The merge only runs when tmp holds something, so an empty
  // override leaves no "originalConfigBlk".
  if (override_file || with_cmdline)
  {
    DataBlock tmp;
    tmp.setQuiet(true);
    if (override_file && od_file_exist(override_file))
      tmp.load(override_file);
    if (with_cmdline)
      apply_config_switches(&tmp);
    if (tmp.paramCount() > 0 || tmp.blockCount() > 0)
      merge_config_override(&settings_blk, &tmp, force_all, keep_copy);
  }

  // The path is stored after all merges, so overrides cannot change it. name_copy is non-null only
  // when the path came from the block.
  settings_blk.setStr("__settings_blk_path", file);
  clear_quiet_recursive(&settings_blk);
  string_allocator->free(name_copy);
}
