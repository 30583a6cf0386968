#pragma once
// Process-wide hooks of the BLK store: the include-file resolver that may rewrite
// the file name of every include statement, and the notifier told about every BLK
// file read by name or included. Both are null until set.
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/coreUtil/engineString.h"

// Maps include names that begin with "#" under a root folder: "#a/b.blk" becomes
// "<root>/a/b.blk"; other names are left to the parser's own rule.
class GenericRootIncludeFileResolver final : public DataBlock::IIncludeFileResolver
{
public:
  bool resolve(String &name) override;

  String root;
};

extern DataBlock::IIncludeFileResolver *blk_include_resolver;
extern DataBlock::IReadNotifier *blk_read_notifier;

void datablock_set_include_resolver(DataBlock::IIncludeFileResolver *resolver);
void datablock_set_read_notifier(DataBlock::IReadNotifier *notifier);
// Installs a resolver of "#" includes under the root ("." for null or empty) and returns it.
// A parse keeps the resolver it began with, so setting another root (from any thread) never
// changes how a load in progress resolves its includes; the resolver of a root is made once.
GenericRootIncludeFileResolver *datablock_set_root(const char *path);
