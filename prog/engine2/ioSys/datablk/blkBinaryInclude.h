#pragma once
// Loading an included binary BLK (held in memory) into a temporary block, so that
// the text reader can splice it in as text.
#include <cstdint>
#include "prog/engine2/coreUtil/tab.h"

class DataBlock;

// True when the bytes loaded as a binary BLK into blk; path names it in messages.
bool blk_load_binary_include(DataBlock &blk, const char *data, int len, const char *path);

// Writes blk's text form into out (emptied first), sized in 64 bits from size_hint;
// false, with out emptied, when the text would exceed limit bytes.
bool blk_binary_include_text(const DataBlock &blk, Tab<char> &out, int64_t size_hint, int64_t limit);
