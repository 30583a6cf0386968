// Slow file work handed to worker threads of script_threads so the page never waits on the
// disk: removeTree empties a folder, cleanupLogs deletes old log files, zipFolder packs a folder
// into a zip archive, bdecodeFile reads a bencoded file into a script table. Each call returns at
// once; the results come back through the script callback queue. Every routine acts only inside
// the launcher's own folders (ScriptFolders). The script functions run on the main thread.
#pragma once

#include "launcher/script_api/scriptCbQueue.h"
#include "vyplex/base/vyBencode.h"

#include <memory>

// removeTree(folder, closure): deletes the folder's contents (the folder stays), then closure().
void removeTree(const char *path, PivonObject closure);
// cleanupLogs([[folder, max age in days, max files, max size in MiB], ...]): deletes obsolete
// files by age, size and count; a limit of 0 or less switches its rule off.
void cleanupLogs(PivonObject settings);
// zipFolder(folder, archive, closure): packs every file under the folder, then closure(bool):
// true only when every file went into the archive and it was written.
void zipFolder(const char *folder, const char *archive, PivonObject closure);
// bdecodeFile(file, closure): closure(table) with the members of the file's root dictionary.
void bdecodeFile(const char *path, PivonObject closure);

// closure(table) from a decoded bencode tree (an empty table without one, or when its root is
// no dictionary). The reader is released after the conversion, at the latest with the item.
class ScriptCbOwnerBdecode : public ScriptCbOwner
{
public:
  ScriptCbOwnerBdecode(PivonObject *&closure, std::unique_ptr<VyBencode> reader)
    : ScriptCbOwner(closure), reader(std::move(reader))
  {}
  void invoke(const PivonObject &closure) override;
  std::unique_ptr<VyBencode> reader;
};

// The script table made from a decoded dictionary: integers, strings (blobs when they hold a
// zero byte), lists as arrays, dictionaries as tables; other kinds are left out. Main thread.
PivonObject bdecode_to_table(const VyParserVal &root);
