// Statements of the BLK text form: typed params, blocks, and the directives that
// edit content already read (override, delete, delete all, clone the last block).
#include "prog/engine2/ioSys/datablk/dataBlockParser.h"
#include "prog/engine2/ioSys/datablk/dataBlock.h"
#include "prog/engine2/ioSys/datablk/blkErrorReport.h"
#include "prog/engine2/ioSys/datablk/blkTextSettings.h"
#include "prog/engine2/ioSys/datablk/blkLog.h"
#include "prog/engine2/coreUtil/caseTables.h"
#include "prog/engine2/coreUtil/engineString.h"
#include <cstdlib>
#include <cstring>

using namespace blk_text_chars;

// Directive prefixes of a statement name; the rest of the name after the prefix is the directive's
// target ("@clone-last:" only acts on a block statement).
static constexpr char PFX_OVERRIDE[] = "@override:";
static constexpr char PFX_DELETE[] = "@delete:";
static constexpr char PFX_DELETE_ALL[] = "@delete-all:";
static constexpr char PFX_CLONE_LAST[] = "@clone-last:";

template <size_t N>
static const char *after_prefix(const char *s, const char (&pfx)[N])
{
  // The first character is compared before the strncmp over the N-1 prefix characters, without the
  // terminator; "@delete:foo" gives "foo", and "@delete:" alone gives an empty target.
  return s[0] == pfx[0] && strncmp(s, pfx, N - 1) == 0 ? s + N - 1 : nullptr;
}

// Type code of a suffix (exact, case-sensitive), -1 for none: t i r p2 p3 p4 ip2 ip3 b c m i64.
static inline int type_of_suffix(const char *s)
{
  // Needs a terminated string; "ip3" gives TYPE_IPOINT3, while "I" or "i6" give -1.
  switch (s[0])
  {
    case 't': return s[1] ? -1 : TYPE_STRING;
    case 'r': return s[1] ? -1 : TYPE_REAL;
    case 'b': return s[1] ? -1 : TYPE_BOOL;
    case 'c': return s[1] ? -1 : TYPE_E3DCOLOR;
    case 'm': return s[1] ? -1 : TYPE_MATRIX;
    case 'p':
      if (s[2])
        return -1;
      return s[1] == '2' ? TYPE_POINT2 : s[1] == '3' ? TYPE_POINT3 : s[1] == '4' ? TYPE_POINT4 : -1;
    case 'i':
      if (!s[1])
        return TYPE_INT;
      if (s[1] == 'p' && s[3] == 0 && (s[2] == '2' || s[2] == '3'))
        return s[2] == '2' ? TYPE_IPOINT2 : TYPE_IPOINT3;
      if (s[1] == '6' && s[2] == '4' && !s[3])
        return TYPE_INT64;
      return -1;
    default: return -1;
  }
}

// A directive target: "name" or "name[N]" (N read with atoi, 1 when absent).
struct DirectiveTarget
{
  String name;
  int ordinal = 1;

  // "a[3]" gives name "a" and ordinal 3; "a[]" gives ordinal 0, which nth_param and nth_block
  // reject, so the directive finds nothing.
  DirectiveTarget(const char *t, bool with_ordinal)
  {
    const char *br = with_ordinal ? strchr(t, '[') : nullptr;
    if (br)
    {
      name.assign(t, int(br - t));
      ordinal = atoi(br + 1);
    }
    else
      name.assign(t);
  }
};

// Index of the ordinal-th param (or child) with the name id, -1 when there is none.
static int nth_param(const DataBlock *blk, int name_id, int ordinal)
{
  // Ordinals count matches from 1: with params a, b, a, name a and ordinal 2 give index 2; a
  // negative id or an ordinal below 1 finds nothing.
  if (name_id < 0 || ordinal < 1)
    return -1;
  for (int i = 0, n = 0; i < blk->paramCount(); i++)
    if (blk->getParamNameId(i) == name_id && ++n == ordinal)
      return i;
  return -1;
}

// The same count over child blocks, matched by block name id.
static int nth_block(const DataBlock *blk, int name_id, int ordinal)
{
  if (name_id < 0 || ordinal < 1)
    return -1;
  for (int i = 0, n = 0; i < blk->blockCount(); i++)
    if (blk->getBlock(i)->getBlockNameId() == name_id && ++n == ordinal)
      return i;
  return -1;
}

// A top-level call ends at the end of the text, a nested one at its '}'; the character after a
// name picks the statement kind, and the first failure ends the whole load.
bool DataBlockParser::parseBlock(DataBlock *blk, bool top)
{
  // The load's three statement tokens: a nested block takes them over, as nothing of a
  // statement is read again once its block statement has begun.
  Token &name = nameTok, &type = typeTok, &value = valueTok;
  for (;;)
  {
    if (!skipBlanks(true))
      return false;
    if (atEnd())
    {
      if (top)
        return true;
      reportError("unexpected EOF");
      return false;
    }
    if (*cur == '}')
    {
      if (top)
      {
        reportError("unexpected '}' in top block");
        return false;
      }
      cur++;
      // The block is complete: its arrays take their final size now, while the
      // blocks they came from can serve the next block's growth.
      blk->shrinkArrays();
      return true;
    }

    // Kept as an offset rather than a pointer, since parseInclude takes it this way and an include
    // is spliced into the same buffer.
    const int64_t stmt_start = cur - start;
    if (!readName(name))
    {
      reportError("expected identifier");
      return false;
    }
    if (!skipBlanks(true))
      return false;
    if (atEnd())
    {
      reportError("unexpected EOF");
      return false;
    }

    bool ok;
    // ':' is tested before the include keyword, so "include:t=..." is an ordinary typed param; '='
    // begins a param only while blk_allow_untyped_params is set.
    if (*cur == ':')
    {
      cur++;
      ok = parseTypedParam(blk, name, type, value);
    }
    else if (*cur == '=' && blk_allow_untyped_params)
    {
      cur++;
      ok = parseUntypedParam(blk, name, value);
    }
    else if (*cur == '{')
    {
      cur++;
      ok = parseBlockStatement(blk, name);
    }
    else if (str_icmp(name.str(), "include") == 0)
      ok = parseInclude(blk, stmt_start);
    else
    {
      reportError("syntax error");
      ok = false;
    }
    if (!ok)
      return false;
  }
}

// Type code of a bare suffix of len characters in place in the text (no terminator
// needed): the same codes as type_of_suffix.
static int type_of_bare_suffix(const char *s, size_t len)
{
  // Up to three characters are copied into a zeroed buffer so type_of_suffix reads a terminated
  // string; "p3" becomes "p3" plus NULs and gives TYPE_POINT3, while any longer run gives -1, as
  // no suffix is longer.
  char buf[4] = {};
  switch (len)
  {
    case 3: buf[2] = s[2]; [[fallthrough]];
    case 2: buf[1] = s[1]; [[fallthrough]];
    case 1: buf[0] = s[0]; return type_of_suffix(buf);
    default: return -1;
  }
}

bool DataBlockParser::parseTypedParam(DataBlock *blk, Token &name, Token &type, Token &value)
{
  int t;
  if (!skipBlanks(true))
  {
    reportError("expected type identifier");
    return false;
  }
  if (const char *p = cur; p < end && is_name_char(*p))
  {
    // The usual bare suffix is read in place, without a token.
    while (is_name_char(*p))
      p++;
    t = type_of_bare_suffix(cur, size_t(p - cur));
    cur = p;
  }
  else
  {
    // A suffix that does not start with a name character goes through readName, which also accepts
    // a quoted one.
    if (!readName(type))
    {
      reportError("expected type identifier");
      return false;
    }
    t = type_of_suffix(type.str());
  }
  if (t < 0)
  {
    reportError("unknown type");
    return false;
  }
  if (!skipBlanks(true))
    return false;
  if (atEnd())
  {
    reportError("unexpected EOF");
    return false;
  }
  // The character is consumed even when it is not '='; the parse stops in that case anyway.
  if (*cur++ != '=')
  {
    reportError("expected '='");
    return false;
  }
  // Line breaks are not skipped here, so "x:i=" followed by the value on the next line is reported
  // as "unexpected CR/LF".
  if (!skipBlanks(false))
    return false;
  // The value begins on the line of the '='.
  if (cur >= end || *cur == 0 || *cur == '\n' || *cur == '\r')
  {
    reportError("unexpected CR/LF");
    return false;
  }
  if (!readValue(value))
    return false;
  return applyParam(blk, name, t, value.str(), false);
}

bool DataBlockParser::parseUntypedParam(DataBlock *blk, Token &name, Token &value)
{
  if (!skipBlanks(true))
    return false;
  if (!readValue(value))
    return false;
  // An untyped value is always stored as a string; the untyped flag limits which directives act.
  return applyParam(blk, name, TYPE_STRING, value.str(), true);
}

// Directive prefixes are checked in a fixed order; a directive whose target is missing only logs
// and returns true, so the load goes on, while an ordinary param that fails ends it.
bool DataBlockParser::applyParam(DataBlock *blk, Token &name_tok, int t, const char *value, bool untyped)
{
  const char *name = name_tok.str();
  auto label = [blk] { return blk_file_label(blk->getNameMap()); };
  if (const char *target = after_prefix(name, PFX_OVERRIDE))
  {
    DirectiveTarget tg(target, true);
    const int id = blk->getNameId(tg.name);
    const int idx = nth_param(blk, id, tg.ordinal);
    if (idx < 0)
    {
      blk_logf(LOGLEVEL_ERR, "cannot find param <%s> (ordinal %d) for override in file %s", tg.name.str(), tg.ordinal, label());
      return true;
    }
    DataBlock::Param &p = blk->params.data[idx];
    // Same type: the text is converted into a new param that the code takes as the last record
    // and, for pool types, as the last pool words; its value is copied into the target, then that
    // record and those words are dropped again. A failed conversion leaves the target unchanged,
    // after appendParamFromText has reported it.
    if (p.type() == t)
    {
      // The new value is converted into a param of its own, then moved into the target.
      const int ni = blk->addParamFromText(tg.name, t, value, line, fileName);
      if (ni < 0)
        return true;
      DataBlock::Param &np = blk->params.data[ni];
      DataBlock::Param &tp = blk->params.data[idx];
      if (const int words = datablock_param_pool_words(t))
      {
        memcpy(blk->pool.data + tp.v, blk->pool.data + np.v, sizeof(uint32_t) * size_t(words));
        blk->pool.count -= words;
      }
      else
        tp.v = np.v;
      np.blank();
      blk->params.count--;
      blk->dropParamIndex();
      return true;
    }
    // A different type is only accepted while blk_allow_type_change is set; otherwise the old
    // value stays.
    if (!blk_allow_type_change)
    {
      blk_logf(LOGLEVEL_ERR, "different types (%d != %d) of param <%s> (ordinal %d) for override in file %s", t, p.type(),
        tg.name.str(), tg.ordinal, label());
      return true;
    }
    // Type change: the target and every later param of that name are removed, from the end so
    // lower indices stay valid. With a, b, a and target a[1], both a are removed, the new a is
    // appended after b, then moved to index 0.
    for (int i = blk->paramCount() - 1; i >= idx; i--)
      if (blk->getParamNameId(i) == id)
        blk->removeParamById(i);
    const int ni = blk->appendParamFromText(id, t, value, line, fileName);
    // Only a type whose value sits in the record is moved back to the target's index; a pool type
    // stays at the end.
    if (ni >= 0 && !datablock_param_pool_words(t) && ni != idx)
    {
      const DataBlock::Param rec = blk->params.data[ni];
      memmove(blk->params.data + idx + 1, blk->params.data + idx, sizeof(DataBlock::Param) * size_t(ni - idx));
      blk->params.data[idx] = rec;
      blk->dropParamIndex();
    }
    return true;
  }
  if (const char *target = after_prefix(name, PFX_DELETE))
  {
    DirectiveTarget tg(target, true);
    const int idx = nth_param(blk, blk->getNameId(tg.name), tg.ordinal);
    if (idx < 0)
      blk_logf(LOGLEVEL_ERR, "cannot find param %s (ordinal %d) for deletion in file %s", tg.name.str(), tg.ordinal, label());
    else
      blk->removeParamById(idx);
    return true;
  }
  if (name[0] == '@' && untyped)
    return true; // without a type only "@override:" and "@delete:" act
  // Every param of the name goes; an unknown name removes nothing.
  if (const char *target = after_prefix(name, PFX_DELETE_ALL))
  {
    const int id = blk->getNameId(target);
    if (id >= 0)
      for (int i = blk->paramCount() - 1; i >= 0; i--)
        if (blk->getParamNameId(i) == id)
          blk->removeParamById(i);
    return true;
  }
  // "@include" and names starting with "@comment" fall through and are stored as ordinary params.
  if (name[0] == '@' && strcmp(name, "@include") != 0 && strncmp(name, "@comment", 8) != 0)
    return true; // other "@" names are ignored

  // The hash taken while the bare name was scanned is reused here, so the name is not hashed
  // again.
  const int id = blk->nameMap->addNameId(name, name_tok.length(), name_tok.nameHash());
  // Unlike the directives, a failed value here ends the parse; this includes a type that conflicts
  // with an earlier param of the same name.
  if (blk->addParamFromTextById(id, t, value, line, fileName) < 0)
  {
    blk_logf(LOGLEVEL_ERR, "DataBlockParser: invalid value '%s' at line %d of file '%s'", value, line, fileName);
    return false;
  }
  return true;
}

bool DataBlockParser::parseBlockStatement(DataBlock *blk, Token &name_tok)
{
  const char *name = name_tok.str();
  // The limit bounds the recursion parseBlock to parseBlockStatement to parseBlock; the guard
  // restores the depth on every return.
  if (blockDepth >= BLK_MAX_BLOCK_DEPTH)
  {
    reportError("blocks nested too deeply");
    return false;
  }
  struct DepthGuard
  {
    int &d;
    explicit DepthGuard(int &depth) : d(depth) { d++; }
    ~DepthGuard() { d--; }
  } guard(blockDepth);

  auto label = [blk] { return blk_file_label(blk->getNameMap()); };
  // The new block starts as a copy of the last child, whatever its name, under the new name (or
  // empty when there is none), and the body then adds to it.
  if (const char *new_name = after_prefix(name, PFX_CLONE_LAST))
  {
    const int n = blk->blockCount();
    DataBlock *child = n ? blk->addNewBlockCopy(blk->getBlock(n - 1), new_name) : blk->addNewBlock(new_name);
    return parseBlock(child, false);
  }
  // The body is read into the existing child, adding to its content; when none is found the body
  // is still checked, then dropped.
  if (const char *target = after_prefix(name, PFX_OVERRIDE))
  {
    DirectiveTarget tg(target, true);
    const int idx = nth_block(blk, blk->getNameId(tg.name), tg.ordinal);
    if (idx >= 0)
      return parseBlock(blk->getBlock(idx), false);
    blk_logf(LOGLEVEL_ERR, "cannot find block <%s> (ordinal %d) for override in file %s", tg.name.str(), tg.ordinal, label());
    return parseDiscardedBlock(blk);
  }
  // The body of a delete statement must still be well formed, but nothing in it is kept.
  if (const char *target = after_prefix(name, PFX_DELETE))
  {
    DirectiveTarget tg(target, true);
    const int idx = nth_block(blk, blk->getNameId(tg.name), tg.ordinal);
    if (idx >= 0)
      blk->removeBlockById(idx);
    else
      blk_logf(LOGLEVEL_ERR, "cannot find block %s (ordinal %d) for deletion in file %s", tg.name.str(), tg.ordinal, label());
    return parseDiscardedBlock(blk);
  }
  if (const char *target = after_prefix(name, PFX_DELETE_ALL))
  {
    const int id = blk->getNameId(target);
    if (id >= 0)
      for (int i = blk->blockCount() - 1; i >= 0; i--)
        if (blk->getBlock(i)->getBlockNameId() == id)
          blk->removeBlockById(i);
    return parseDiscardedBlock(blk);
  }
  // Block statements under any other "@" name are checked and dropped.
  if (name[0] == '@')
    return parseDiscardedBlock(blk);
  return parseBlock(blk->addNewBlockByNameId(blk->nameMap->addNameId(name, name_tok.length(), name_tok.nameHash())), false);
}

// The body must be well formed, but its content is dropped.
bool DataBlockParser::parseDiscardedBlock(DataBlock *blk)
{
  // Statements of the body, directives included, act only on this temporary block, which is
  // destroyed on return; the source name is copied so that reports from it name the same file.
  DataBlock tmp(default_allocator, blk_default_name_map_bits);
  tmp.getNameMap()->setSrcName(blk->getNameMap()->getSrcName());
  tmp.setQuiet(quiet); // its reports follow the load's rule
  return parseBlock(&tmp, false);
}
