#pragma once
// Switches of the BLK text form, read by the reader and the writer. Plain globals,
// set (if at all) before loads begin.
#include <cstdint>

// Three quotes open a multi-line string (reader); strings with line breaks are
// written multi-line (writer). On by default.
extern bool blk_multiline_strings;
// Accept "name = value" without a type suffix, as a STRING param. Off.
extern bool blk_allow_untyped_params;
// Keep an include statement as a STRING param "@include" instead of reading the file. Off.
extern bool blk_keep_includes_as_params;

// Deepest nesting of include files (counting the loaded text itself) and of blocks
// that a text may reach; deeper input is a load error, not a hang or a stack overflow.
inline constexpr int BLK_MAX_INCLUDE_DEPTH = 32;
inline constexpr int BLK_MAX_BLOCK_DEPTH = 1000;
// Largest text form of an included binary BLK that is spliced into a text.
inline constexpr int64_t BLK_MAX_INCLUDE_TEXT = INT32_MAX;
