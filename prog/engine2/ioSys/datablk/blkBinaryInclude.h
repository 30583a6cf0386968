#pragma once
// Loading an included binary BLK (held in memory) into a temporary block, so that
// the text reader can splice it in as text.
class DataBlock;

// True when the bytes loaded as a binary BLK into blk; path names it in messages.
bool blk_load_binary_include(DataBlock &blk, const char *data, int len, const char *path);
