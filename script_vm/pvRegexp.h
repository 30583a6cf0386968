// The regular-expression engine behind the string library's `regexp` class.
//
// A pattern is compiled once into a flat array of node records; a recursive matcher then
// walks those nodes over a byte text. Repetitions are greedy but never give back what they
// took: after each iteration a repetition looks at whether the node that follows it could
// match and stops there once its count is within bounds. Every group records the position
// and length of its last successful match on the path that matched, by group number.
//
// Character classes work on unsigned bytes with the classification of the "C" locale, so
// bytes from 0x80 up belong to no class whatever the process locale is.
//
// A compiled expression holds the state of the match in progress (text bounds, group
// records, the work counters) and so is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

struct PVAllocContext;

// Node kinds. A literal byte node has the byte's value (as a signed byte) as its kind.
enum : int32_t
{
  PVREGEXP_REPEAT = 256,        // left: operand node; right: minimum << 16 | maximum
  PVREGEXP_OR = 257,            // left, right: first nodes of the two branches
  PVREGEXP_GROUP = 258,         // left: first node of the sequence; right: group number
  PVREGEXP_NOCAPTURE = 259,     // left: first node of the sequence
  PVREGEXP_ANYBYTE = 260,       //
  PVREGEXP_CLASS = 261,         // left: first item node; right: index of its byte set
  PVREGEXP_CLASSESCAPE = 262,   // left: the escape letter (d, W, ...)
  PVREGEXP_NEGCLASS = 263,      // as PVREGEXP_CLASS, matching the bytes no item matches
  PVREGEXP_RANGE = 264,         // left, right: first and last byte (items of a class)
  PVREGEXP_EOL = 266,           // end of the text
  PVREGEXP_BOL = 267,           // start of the searched text
  PVREGEXP_WORDBOUNDARY = 268,  // left: 'b' (at a boundary) or 'B' (not at one)
  PVREGEXP_BALANCED = 269,      // left, right: opening and closing byte
};

// A repetition maximum of this value means "no maximum".
constexpr uint32_t PVREGEXP_NO_MAXIMUM = 0xFFFF;
// Groups nested deeper than this are refused when compiling (the compiler and the matcher
// descend recursively).
constexpr int PVREGEXP_MAX_NESTING = 200;
// The matcher's recursion never goes deeper than this.
constexpr int PVREGEXP_MAX_MATCH_DEPTH = 1000;
// Nor does its undo trail grow beyond this many entries.
constexpr int64_t PVREGEXP_MAX_UNDO = 1 << 20;
// The time one match or search may take before it gives up, unless the owner sets another
// (milliseconds; 0 is no time limit). Matching is quadratic in the text for some patterns, and a
// thread that matches is stuck until the match ends.
constexpr int64_t PVREGEXP_DEFAULT_TIME_LIMIT_MS = 1000;
// The clock is read once per this many node steps.
constexpr int64_t PVREGEXP_STEPS_PER_CLOCK_CHECK = 1 << 14;

struct PVRegexpNode
{
  int32_t kind;
  int64_t left;
  int64_t right;
  int64_t next; // the following node of the same sequence, -1 for none
};

// One group's record: where its last successful match began, and its length.
// A group that took no part has a null begin and length 0.
struct PVRegexpCapture
{
  const char *begin;
  int64_t len;
};

// One entry of the undo trail: the record a group had before a tried path overwrote it,
// and the position of the group's previous entry in the trail (-1 for none).
struct PVRegexpUndo
{
  int64_t group;
  PVRegexpCapture old;
  int64_t prev;
};

// 256 bits: the bytes a class node accepts (after negation), built when compiling.
struct PVRegexpByteSet
{
  uint8_t bits[32];
};

struct PVRegexp
{
  PVAllocContext *alloc_ctx;
  const char *text_end;   // set for each match
  const char *text_begin; // start of the searched text, where '^' matches
  const char *pattern_pos; // while compiling
  int64_t node_capacity;
  PVRegexpNode *nodes;
  int64_t node_count;
  int64_t first; // the root group, node 0
  PVRegexpCapture *captures;
  int64_t group_count;
  PVRegexpByteSet *byte_sets;
  int64_t byte_set_count;
  int64_t byte_set_capacity;
  // The bytes a match can begin with, when every match consumes at least one byte;
  // searches skip the start positions that hold none of them.
  PVRegexpByteSet lead_bytes;
  bool has_lead_bytes;
  int lead_byte; // the only lead byte, or -1
  // Work limits of the match in progress: node steps left of the current slice, steps granted
  // beyond it, the monotonic clock time (ns) at which it gives up (0: none; -1: not read yet,
  // the time limit starts once the first slice is used up), and the recursion depth. A slice
  // is at most PVREGEXP_STEPS_PER_CLOCK_CHECK steps; the clock is read between slices only, so
  // the node steps count down one counter and a short match never reads the clock.
  int64_t steps_left;
  int64_t steps_reserve;
  int64_t deadline_ns;
  int depth;
  bool limit_hit;
  // How long one match or search may take, in milliseconds (0: no time limit).
  int64_t time_limit_ms;
  // Group records written on a path that is then abandoned are restored from the undo trail:
  // every alternative, repetition step and look-ahead starts at a mark and rolls the trail
  // back to it when it fails. A group gets one entry per mark at most, and a successful
  // repetition step folds its entries into the repetition's, so the trail stays short.
  PVRegexpUndo *undo;
  int64_t undo_count;
  int64_t undo_capacity;
  int64_t undo_mark;  // entries from here up belong to the innermost path being tried
  int64_t *undo_last; // per group: the position of its newest entry, -1 for none
};

enum class PVRegexpResult
{
  NoMatch,
  Match,
  // The match gave up: its recursion, its work or its time grew beyond the limits (see
  // PVREGEXP_MSG_TOO_COMPLEX). Neither a match nor a proof that there is none.
  TooComplex,
};

// Messages of the compiler.
#define PVREGEXP_MSG_UNEXPECTED_CHAR "unexpected character"
#define PVREGEXP_MSG_EXPECTED_PAREN "expected paren"
#define PVREGEXP_MSG_EMPTY_CLASS "empty class"
#define PVREGEXP_MSG_UNFINISHED_RANGE "unfinished range"
#define PVREGEXP_MSG_CLASS_IN_RANGE "cannot use character classes in ranges"
#define PVREGEXP_MSG_INVALID_RANGE "invalid range"
#define PVREGEXP_MSG_LETTER_EXPECTED "letter expected"
#define PVREGEXP_MSG_ESCAPE_ARG_EXPECTED "letter expected for argument of escape sequence"
#define PVREGEXP_MSG_BALANCED_EXPECTED "balanced chars expected"
#define PVREGEXP_MSG_BALANCED_SAME "open/close char can't be the same"
#define PVREGEXP_MSG_NUMBER_EXPECTED "number expected"
#define PVREGEXP_MSG_COMMA_OR_BRACE ", or } expected"
#define PVREGEXP_MSG_NUMBER_OVERFLOW "overflow in numeric constant"
#define PVREGEXP_MSG_TOO_DEEP "expression too deeply nested"
// Messages of the matcher and of the class methods.
#define PVREGEXP_MSG_TOO_COMPLEX "expression too complex to match"
#define PVREGEXP_MSG_BAD_START "start offset out of range"
#define PVREGEXP_MSG_INVALID_OBJECT "invalid regexp object"
#define PVREGEXP_MSG_INVALID_TYPE_TAG "invalid type tag"
#define PVREGEXP_TYPE_NAME "regexp"

// Compiles the pattern (read up to its first zero byte). Every block of the expression comes
// from the allocation context. On an error answers null, frees what was built and sets
// *error (when error is not null) to one of the compiler's messages.
PVRegexp *pvstd_regexp_compile(PVAllocContext *ctx, const char *pattern, const char **error);

// Frees the expression and all its blocks. Null is ignored.
void pvstd_regexp_free(PVRegexp *exp);

// The whole of text[0, len) must match.
PVRegexpResult pvstd_regexp_match(PVRegexp *exp, const char *text, size_t len);

// The first start position in text[0, len) where the expression matches: *out_begin is that
// position, *out_end the end of the match. An empty text never matches.
PVRegexpResult pvstd_regexp_search(PVRegexp *exp, const char *text, size_t len, const char **out_begin,
  const char **out_end);

// The same over the byte range [begin, end), which must not be empty.
PVRegexpResult pvstd_regexp_searchrange(PVRegexp *exp, const char *begin, const char *end,
  const char **out_begin, const char **out_end);

// The number of groups, group 0 (the whole expression) included.
int64_t pvstd_regexp_groupcount(const PVRegexp *exp);

// Group n of the last match: false when n is outside 0 .. count - 1.
bool pvstd_regexp_group(const PVRegexp *exp, int64_t n, const char **out_begin, int64_t *out_len);
