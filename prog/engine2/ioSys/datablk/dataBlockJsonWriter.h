#pragma once
// JSON-like writer of DataBlock trees (see DataBlock::saveToJsonStream): params and child
// blocks of one name are gathered into arrays, small blocks are written on one line, keys may
// be bare, and a line feed inside a string is written as a backslash followed by the line feed.
#include "prog/engine2/ioSys/datablk/dataBlock.h"

class IGenSave;

// Writes a param or block name as a key: bare when allowed and identifier-like (and not
// "true", "false" or "null"), otherwise quoted with the writer's escapes.
void write_json_key(IGenSave &cb, const char *text, bool bare_keys);
