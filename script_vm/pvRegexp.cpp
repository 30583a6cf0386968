#include "script_vm/pvRegexp.h"

#include "script_vm/pvAllocContext.h"

#include <array>
#include <cstring>
#include <ctime>
#include <limits>
#include <string_view>

namespace
{

// ---- Memory -------------------------------------------------------------------------------
// Every block of an expression comes from the VM's allocation context and goes back with its
// size.

void *rx_alloc(PVAllocContext *ctx, size_t size) { return pv_vm_malloc(ctx, size); }

void *rx_realloc(PVAllocContext *ctx, void *block, size_t old_size, size_t new_size)
{
  return pv_vm_realloc(ctx, block, old_size, new_size);
}

void rx_free(PVAllocContext *ctx, void *block, size_t size) { pv_vm_free(ctx, block, size); }

// ---- Byte classification ("C" locale, unsigned bytes) ---------------------------------------

enum : uint16_t
{
  CT_ALPHA = 1,
  CT_DIGIT = 2,
  CT_XDIGIT = 4,
  CT_SPACE = 8,
  CT_CNTRL = 16,
  CT_PUNCT = 32,
  CT_LOWER = 64,
  CT_UPPER = 128,
  CT_PRINT = 256,
};

constexpr std::array<uint16_t, 256> make_ctype()
{
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 128; ++c)
  {
    uint16_t f = 0;
    if (c >= 'a' && c <= 'z')
      f |= CT_ALPHA | CT_LOWER;
    if (c >= 'A' && c <= 'Z')
      f |= CT_ALPHA | CT_UPPER;
    if (c >= '0' && c <= '9')
      f |= CT_DIGIT | CT_XDIGIT;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
      f |= CT_XDIGIT;
    if (c == ' ' || (c >= '\t' && c <= '\r'))
      f |= CT_SPACE;
    if (c < 32 || c == 127)
      f |= CT_CNTRL;
    if (c >= 32 && c < 127)
      f |= CT_PRINT;
    if (c > 32 && c < 127 && !(f & (CT_ALPHA | CT_DIGIT)))
      f |= CT_PUNCT;
    t[c] = f;
  }
  return t;
}

constexpr std::array<uint16_t, 256> ctype = make_ctype();

inline bool is_print(unsigned char c) { return ctype[c] & CT_PRINT; }
inline bool is_digit(unsigned char c) { return ctype[c] & CT_DIGIT; }
inline bool is_space(unsigned char c) { return ctype[c] & CT_SPACE; }

bool is_class_letter(unsigned char c)
{
  switch (c)
  {
    case 'a': case 'A': case 'w': case 'W': case 's': case 'S': case 'd': case 'D':
    case 'x': case 'X': case 'c': case 'C': case 'p': case 'P': case 'l': case 'u':
      return true;
    default:
      return false;
  }
}

constexpr bool class_escape_test(unsigned char letter, unsigned char c)
{
  const uint16_t f = ctype[c];
  switch (letter)
  {
    case 'a': return f & CT_ALPHA;
    case 'A': return !(f & CT_ALPHA);
    case 'w': return (f & (CT_ALPHA | CT_DIGIT)) || c == '_';
    case 'W': return !((f & (CT_ALPHA | CT_DIGIT)) || c == '_');
    case 's': return f & CT_SPACE;
    case 'S': return !(f & CT_SPACE);
    case 'd': return f & CT_DIGIT;
    case 'D': return !(f & CT_DIGIT);
    case 'x': return f & CT_XDIGIT;
    case 'X': return !(f & CT_XDIGIT);
    case 'c': return f & CT_CNTRL;
    case 'C': return !(f & CT_CNTRL);
    case 'p': return f & CT_PUNCT;
    case 'P': return !(f & CT_PUNCT);
    case 'l': return f & CT_LOWER;
    case 'u': return f & CT_UPPER;
    default: return false;
  }
}

// The bytes each class-escape letter accepts, one bit per byte.
constexpr std::array<std::array<uint8_t, 32>, 128> make_escape_sets()
{
  std::array<std::array<uint8_t, 32>, 128> sets{};
  for (const char letter : std::string_view("aAwWsSdDxXcCpPlu"))
    for (int c = 0; c < 256; ++c)
      if (class_escape_test(static_cast<unsigned char>(letter), static_cast<unsigned char>(c)))
        sets[letter][c >> 3] = static_cast<uint8_t>(sets[letter][c >> 3] | (1u << (c & 7)));
  return sets;
}

constexpr std::array<std::array<uint8_t, 32>, 128> escape_sets = make_escape_sets();

inline bool class_escape_matches(unsigned char letter, unsigned char c)
{
  return letter < 128 && (escape_sets[letter][c >> 3] & (1u << (c & 7)));
}

inline bool is_literal_kind(int32_t kind) { return kind >= -128 && kind <= 127; }
inline int32_t literal_kind(unsigned char c) { return static_cast<signed char>(c); }
inline unsigned char literal_byte(int32_t kind) { return static_cast<unsigned char>(kind); }

inline uint32_t repeat_min(const PVRegexpNode &n) { return static_cast<uint32_t>(n.right >> 16) & 0xFFFF; }
inline uint32_t repeat_max(const PVRegexpNode &n) { return static_cast<uint32_t>(n.right) & 0xFFFF; }

inline bool set_has(const PVRegexpByteSet &s, unsigned char c) { return s.bits[c >> 3] & (1u << (c & 7)); }
inline void set_add(PVRegexpByteSet &s, unsigned char c) { s.bits[c >> 3] |= static_cast<uint8_t>(1u << (c & 7)); }

// ---- Compiler ------------------------------------------------------------------------------

// Leaves the recursive descent; the compile entry point frees the expression.
struct CompileError
{
  const char *message;
};

class Compiler
{
public:
  explicit Compiler(PVRegexp *e) : exp(e) {}

  int64_t newNode(int32_t kind)
  {
    if (exp->node_count == exp->node_capacity)
    {
      const int64_t cap = exp->node_capacity * 2;
      exp->nodes = static_cast<PVRegexpNode *>(rx_realloc(exp->alloc_ctx, exp->nodes,
        sizeof(PVRegexpNode) * exp->node_capacity, sizeof(PVRegexpNode) * cap));
      exp->node_capacity = cap;
    }
    const int64_t n = exp->node_count++;
    exp->nodes[n] = PVRegexpNode{kind, -1, -1, -1};
    return n;
  }

  PVRegexpNode &node(int64_t n) { return exp->nodes[n]; }

  unsigned char cur() const { return static_cast<unsigned char>(*exp->pattern_pos); }
  unsigned char peek(int ahead) const { return static_cast<unsigned char>(exp->pattern_pos[ahead]); }
  void advance(int n = 1) { exp->pattern_pos += n; }

  // expression: sequence ('|' sequence)*, the alternation nesting to the right.
  int64_t parseExpression()
  {
    const int64_t first = parseSequence();
    if (cur() != '|')
      return first;
    int64_t head = -1;
    int64_t prev_or = -1;
    int64_t left = first;
    while (cur() == '|')
    {
      advance();
      const int64_t alt = newNode(PVREGEXP_OR);
      node(alt).left = left;
      if (prev_or < 0)
        head = alt;
      else
        node(prev_or).right = alt;
      prev_or = alt;
      left = parseSequence();
    }
    node(prev_or).right = left;
    return head;
  }

  int64_t parseSequence()
  {
    int64_t first;
    int64_t last;
    if (cur() == '^')
    {
      advance();
      first = newNode(PVREGEXP_BOL);
      const int64_t e = parseElement();
      node(first).next = e;
      last = e;
    }
    else
      first = last = parseElement();
    for (;;)
    {
      const unsigned char c = cur();
      if (c == 0 || c == '|' || c == ')' || c == '*' || c == '+')
        break;
      const int64_t e = parseElement();
      node(last).next = e;
      last = e;
    }
    return first;
  }

  int64_t parseElement()
  {
    int64_t ret;
    const unsigned char c = cur();
    switch (c)
    {
      case '(':
      {
        advance();
        if (++nesting > PVREGEXP_MAX_NESTING)
          throw CompileError{PVREGEXP_MSG_TOO_DEEP};
        if (cur() == '?')
        {
          advance();
          if (cur() != ':')
            throw CompileError{PVREGEXP_MSG_EXPECTED_PAREN};
          advance();
          ret = newNode(PVREGEXP_NOCAPTURE);
        }
        else
        {
          ret = newNode(PVREGEXP_GROUP);
          node(ret).right = exp->group_count++;
        }
        const int64_t inner = parseExpression();
        node(ret).left = inner;
        if (cur() != ')')
          throw CompileError{PVREGEXP_MSG_EXPECTED_PAREN};
        advance();
        --nesting;
        break;
      }
      case '[':
        advance();
        ret = parseClass();
        break;
      case '$':
        advance();
        ret = newNode(PVREGEXP_EOL);
        break;
      case '.':
        advance();
        ret = newNode(PVREGEXP_ANYBYTE);
        break;
      case '\\':
        advance();
        ret = parseEscape();
        break;
      default:
        if (!is_print(c))
          throw CompileError{PVREGEXP_MSG_LETTER_EXPECTED};
        advance();
        ret = newNode(literal_kind(c));
        break;
    }
    return parseQuantifier(ret);
  }

  int64_t parseQuantifier(int64_t operand)
  {
    uint32_t lo;
    uint32_t hi;
    switch (cur())
    {
      case '*': lo = 0; hi = PVREGEXP_NO_MAXIMUM; advance(); break;
      case '+': lo = 1; hi = PVREGEXP_NO_MAXIMUM; advance(); break;
      case '?': lo = 0; hi = 1; advance(); break;
      case '{':
        advance();
        if (!is_digit(cur()))
          throw CompileError{PVREGEXP_MSG_NUMBER_EXPECTED};
        lo = parseNumber();
        if (cur() == '}')
        {
          hi = lo;
          advance();
        }
        else if (cur() == ',')
        {
          advance();
          hi = is_digit(cur()) ? parseNumber() : PVREGEXP_NO_MAXIMUM;
          if (cur() != '}')
            throw CompileError{PVREGEXP_MSG_EXPECTED_PAREN};
          advance();
        }
        else
          throw CompileError{PVREGEXP_MSG_COMMA_OR_BRACE};
        break;
      default:
        return operand;
    }
    const int64_t r = newNode(PVREGEXP_REPEAT);
    node(r).left = operand;
    node(r).right = static_cast<int64_t>(lo) << 16 | hi;
    return r;
  }

  // At most nine digits; a count must also fit below the "no maximum" mark, so that a
  // count the 16-bit field cannot hold is refused rather than wrapped.
  uint32_t parseNumber()
  {
    uint64_t v = 0;
    int digits = 0;
    while (is_digit(cur()))
    {
      if (++digits > 9)
        throw CompileError{PVREGEXP_MSG_NUMBER_OVERFLOW};
      v = v * 10 + (cur() - '0');
      advance();
    }
    if (v >= PVREGEXP_NO_MAXIMUM)
      throw CompileError{PVREGEXP_MSG_NUMBER_OVERFLOW};
    return static_cast<uint32_t>(v);
  }

  // After a backslash outside a class.
  int64_t parseEscape()
  {
    const unsigned char c = cur();
    if (c == 0)
      throw CompileError{PVREGEXP_MSG_ESCAPE_ARG_EXPECTED};
    advance();
    switch (c)
    {
      case 'b':
      case 'B':
      {
        const int64_t n = newNode(PVREGEXP_WORDBOUNDARY);
        node(n).left = c;
        return n;
      }
      case 'm':
      {
        const unsigned char open = cur();
        if (open == 0 || peek(1) == 0)
          throw CompileError{PVREGEXP_MSG_BALANCED_EXPECTED};
        const unsigned char close = peek(1);
        if (open == close)
          throw CompileError{PVREGEXP_MSG_BALANCED_SAME};
        advance(2);
        const int64_t n = newNode(PVREGEXP_BALANCED);
        node(n).left = open;
        node(n).right = close;
        return n;
      }
      default:
        if (is_class_letter(c))
        {
          const int64_t n = newNode(PVREGEXP_CLASSESCAPE);
          node(n).left = c;
          return n;
        }
        return newNode(literal_kind(controlEscape(c)));
    }
  }

  static unsigned char controlEscape(unsigned char c)
  {
    switch (c)
    {
      case 'n': return '\n';
      case 't': return '\t';
      case 'r': return '\r';
      case 'f': return '\f';
      case 'v': return '\v';
      default: return c;
    }
  }

  // After '['.
  int64_t parseClass()
  {
    const bool negated = cur() == '^';
    if (negated)
      advance();
    const int64_t ret = newNode(negated ? PVREGEXP_NEGCLASS : PVREGEXP_CLASS);
    if (cur() == ']')
      throw CompileError{PVREGEXP_MSG_EMPTY_CLASS};
    int64_t first = -1;
    int64_t last = -1;
    bool last_starts_range = false; // the last item is a single item that a '-' can extend
    while (cur() != ']')
    {
      const unsigned char c = cur();
      if (c == 0)
        throw CompileError{PVREGEXP_MSG_LETTER_EXPECTED};
      if (c == '-' && last_starts_range)
      {
        advance();
        if (cur() == ']')
          throw CompileError{PVREGEXP_MSG_UNFINISHED_RANGE};
        if (node(last).kind == PVREGEXP_CLASSESCAPE)
          throw CompileError{PVREGEXP_MSG_CLASS_IN_RANGE};
        const unsigned char lo = literal_byte(node(last).kind);
        const unsigned char hi = parseRangeEnd();
        if (lo > hi)
          throw CompileError{PVREGEXP_MSG_INVALID_RANGE};
        PVRegexpNode &r = node(last);
        r.kind = PVREGEXP_RANGE;
        r.left = lo;
        r.right = hi;
        last_starts_range = false;
        continue;
      }
      int64_t item;
      if (c == '\\')
      {
        advance();
        const unsigned char e = cur();
        if (e == 0)
          throw CompileError{PVREGEXP_MSG_ESCAPE_ARG_EXPECTED};
        advance();
        if (is_class_letter(e))
        {
          item = newNode(PVREGEXP_CLASSESCAPE);
          node(item).left = e;
        }
        else
          item = newNode(literal_kind(controlEscape(e)));
      }
      else
      {
        if (!is_print(c))
          throw CompileError{PVREGEXP_MSG_LETTER_EXPECTED};
        advance();
        item = newNode(literal_kind(c));
      }
      if (last < 0)
        first = item;
      else
        node(last).next = item;
      last = item;
      last_starts_range = true;
    }
    advance();
    node(ret).left = first;
    node(ret).right = buildByteSet(first, negated);
    return ret;
  }

  unsigned char parseRangeEnd()
  {
    unsigned char c = cur();
    if (c == '\\')
    {
      advance();
      c = cur();
      if (c == 0)
        throw CompileError{PVREGEXP_MSG_ESCAPE_ARG_EXPECTED};
      advance();
      return controlEscape(c);
    }
    if (!is_print(c))
      throw CompileError{PVREGEXP_MSG_LETTER_EXPECTED};
    advance();
    return c;
  }

  // The class's items folded into one set of accepted bytes.
  int64_t buildByteSet(int64_t first, bool negated)
  {
    if (exp->byte_set_count == exp->byte_set_capacity)
    {
      const int64_t cap = exp->byte_set_capacity ? exp->byte_set_capacity * 2 : 4;
      exp->byte_sets = static_cast<PVRegexpByteSet *>(rx_realloc(exp->alloc_ctx, exp->byte_sets,
        sizeof(PVRegexpByteSet) * exp->byte_set_capacity, sizeof(PVRegexpByteSet) * cap));
      exp->byte_set_capacity = cap;
    }
    PVRegexpByteSet set{};
    for (int64_t i = first; i >= 0; i = node(i).next)
    {
      const PVRegexpNode &it = node(i);
      if (it.kind == PVREGEXP_RANGE)
      {
        for (int64_t c = it.left; c <= it.right; ++c)
          set_add(set, static_cast<unsigned char>(c));
      }
      else if (it.kind == PVREGEXP_CLASSESCAPE)
      {
        for (int c = 0; c < 256; ++c)
          if (class_escape_matches(static_cast<unsigned char>(it.left), static_cast<unsigned char>(c)))
            set_add(set, static_cast<unsigned char>(c));
      }
      else
        set_add(set, literal_byte(it.kind));
    }
    if (negated)
      for (uint8_t &b : set.bits)
        b = static_cast<uint8_t>(~b);
    exp->byte_sets[exp->byte_set_count] = set;
    return exp->byte_set_count++;
  }

private:
  PVRegexp *exp;
  int nesting = 0;
};

// ---- Lead bytes ----------------------------------------------------------------------------

bool lead_of_node(const PVRegexp *e, int64_t n, PVRegexpByteSet &set);

// Adds the bytes a sequence can begin with; true when it can match without consuming.
bool lead_of_sequence(const PVRegexp *e, int64_t m, PVRegexpByteSet &set)
{
  for (; m >= 0; m = e->nodes[m].next)
    if (!lead_of_node(e, m, set))
      return false;
  return true;
}

bool lead_of_node(const PVRegexp *e, int64_t n, PVRegexpByteSet &set)
{
  const PVRegexpNode &node = e->nodes[n];
  switch (node.kind)
  {
    case PVREGEXP_GROUP:
    case PVREGEXP_NOCAPTURE:
      return lead_of_sequence(e, node.left, set);
    case PVREGEXP_OR:
    {
      bool empty = false;
      for (const PVRegexpNode *alt = &node;;)
      {
        empty = lead_of_sequence(e, alt->left, set) || empty;
        const PVRegexpNode &right = e->nodes[alt->right];
        if (right.kind != PVREGEXP_OR || right.next >= 0)
          return lead_of_sequence(e, alt->right, set) || empty;
        alt = &right;
      }
    }
    case PVREGEXP_REPEAT:
      return lead_of_node(e, node.left, set) || repeat_min(node) == 0;
    case PVREGEXP_ANYBYTE:
      for (uint8_t &b : set.bits)
        b = 0xFF;
      return false;
    case PVREGEXP_CLASS:
    case PVREGEXP_NEGCLASS:
      for (int i = 0; i < 32; ++i)
        set.bits[i] |= e->byte_sets[node.right].bits[i];
      return false;
    case PVREGEXP_CLASSESCAPE:
      for (int c = 0; c < 256; ++c)
        if (class_escape_matches(static_cast<unsigned char>(node.left), static_cast<unsigned char>(c)))
          set_add(set, static_cast<unsigned char>(c));
      return false;
    case PVREGEXP_EOL:
    case PVREGEXP_BOL:
    case PVREGEXP_WORDBOUNDARY:
      return true;
    case PVREGEXP_BALANCED:
      set_add(set, static_cast<unsigned char>(node.left));
      return false;
    default:
      set_add(set, literal_byte(node.kind));
      return false;
  }
}

void find_lead_bytes(PVRegexp *e)
{
  PVRegexpByteSet set{};
  e->has_lead_bytes = !lead_of_node(e, e->first, set);
  e->lead_bytes = set;
  e->lead_byte = -1;
  int count = 0;
  for (int c = 0; c < 256; ++c)
    if (set_has(set, static_cast<unsigned char>(c)))
    {
      ++count;
      e->lead_byte = c;
    }
  if (count != 1 || !e->has_lead_bytes)
    e->lead_byte = -1;
}

const char *match_node(PVRegexp *e, int64_t n, const char *p, int64_t cont);

// ---- Work limits ---------------------------------------------------------------------------

int64_t monotonic_ns()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The current slice of node steps is used up: grants the next one unless the allowance or the
// time is. False (and the limit marked hit) when the match has to give up.
__attribute__((noinline)) bool next_step_slice(PVRegexp *e)
{
  if (e->deadline_ns < 0)
  {
    // The clock is first read when the first slice is used up: a short match never reads it.
    e->deadline_ns = monotonic_ns() + e->time_limit_ms * 1000000;
  }
  if (e->steps_reserve <= 0 || (e->deadline_ns && monotonic_ns() >= e->deadline_ns))
  {
    e->limit_hit = true;
    return false;
  }
  const int64_t slice = e->steps_reserve < PVREGEXP_STEPS_PER_CLOCK_CHECK ? e->steps_reserve : PVREGEXP_STEPS_PER_CLOCK_CHECK;
  e->steps_reserve -= slice;
  e->steps_left += slice; // the step that ran out is taken from the new slice
  return true;
}

// Takes one node step; false when the match has to give up.
inline bool take_step(PVRegexp *e) { return --e->steps_left >= 0 || next_step_slice(e); }

// The bytes a scan may pass over before it next takes its steps: what is left of the current
// slice, a new slice when it is used up; 0 (the limit marked hit) when the match has to give up.
// A node that scans pays one step per byte it passes, slice by slice, so that a scan over a long
// text ends at the time limit as the node-by-node work does.
inline int64_t scan_room(PVRegexp *e, int64_t wanted)
{
  if (e->steps_left <= 0 && !next_step_slice(e))
    return 0;
  return wanted < e->steps_left ? wanted : e->steps_left;
}

// ---- Undo trail ----------------------------------------------------------------------------

// Writes a group's record, keeping its former value in the trail unless an entry above the
// current mark already holds the value to go back to.
void record_group(PVRegexp *e, int64_t g, const char *begin, int64_t len)
{
  if (e->undo_last[g] < e->undo_mark)
  {
    if (e->undo_count == e->undo_capacity)
    {
      if (e->undo_capacity >= PVREGEXP_MAX_UNDO)
      {
        e->limit_hit = true;
        return;
      }
      const int64_t cap = e->undo_capacity ? e->undo_capacity * 2 : 16;
      e->undo = static_cast<PVRegexpUndo *>(rx_realloc(e->alloc_ctx, e->undo,
        sizeof(PVRegexpUndo) * e->undo_capacity, sizeof(PVRegexpUndo) * cap));
      e->undo_capacity = cap;
    }
    e->undo[e->undo_count] = PVRegexpUndo{g, e->captures[g], e->undo_last[g]};
    e->undo_last[g] = e->undo_count++;
  }
  e->captures[g] = PVRegexpCapture{begin, len};
}

void undo_to(PVRegexp *e, int64_t mark)
{
  while (e->undo_count > mark)
  {
    const PVRegexpUndo &u = e->undo[--e->undo_count];
    e->captures[u.group] = u.old;
    e->undo_last[u.group] = u.prev;
  }
}

// A successful step of a repetition (begun at `step` inside the repetition's own mark
// `outer`) keeps only the entries that restore a group to its value from before the
// repetition; later entries of the same group are dropped.
void fold_step(PVRegexp *e, int64_t outer, int64_t step)
{
  int64_t w = step;
  for (int64_t r = step; r < e->undo_count; ++r)
  {
    const PVRegexpUndo u = e->undo[r];
    if (u.prev >= outer)
    {
      if (u.prev < step)
        e->undo_last[u.group] = u.prev;
      continue;
    }
    e->undo[w] = u;
    e->undo_last[u.group] = w++;
  }
  e->undo_count = w;
}

// Sets a new innermost mark at the top of the trail for the lifetime of the scope.
struct UndoMark
{
  explicit UndoMark(PVRegexp *e) : exp(e), outer(e->undo_mark) { exp->undo_mark = exp->undo_count; }
  ~UndoMark() { exp->undo_mark = outer; }
  int64_t mark() const { return exp->undo_mark; }
  void rollback() const { undo_to(exp, exp->undo_mark); }
  PVRegexp *exp;
  int64_t outer;
};

// Tries the stop node of a repetition without leaving any group records behind.
bool look_ahead(PVRegexp *e, int64_t stop, const char *at, int64_t stop_cont)
{
  UndoMark m(e);
  const bool ok = match_node(e, stop, at, stop_cont) != nullptr;
  m.rollback();
  return ok;
}

// ---- Matcher -------------------------------------------------------------------------------

const char *match_node(PVRegexp *e, int64_t n, const char *p, int64_t cont);

// Matches a sequence node by node; each node's continuation is its following node, the
// last one's the sequence's own continuation.
const char *match_sequence(PVRegexp *e, int64_t m, const char *p, int64_t cont)
{
  while (m >= 0)
  {
    const int64_t next = e->nodes[m].next;
    p = match_node(e, m, p, next >= 0 ? next : cont);
    if (!p)
      return nullptr;
    m = next;
  }
  return p;
}

bool repeat_count_ok(int64_t count, uint32_t lo, uint32_t hi)
{
  if (lo == hi)
    return count == lo;
  if (hi == PVREGEXP_NO_MAXIMUM)
    return count >= lo;
  return count >= lo && count <= hi;
}

// Nodes that always match exactly one byte, and whether they match byte c.
inline bool is_single_byte(int32_t kind)
{
  return is_literal_kind(kind) || kind == PVREGEXP_ANYBYTE || kind == PVREGEXP_CLASS || kind == PVREGEXP_NEGCLASS ||
         kind == PVREGEXP_CLASSESCAPE;
}

inline bool byte_matches(const PVRegexp *e, const PVRegexpNode &n, unsigned char c)
{
  switch (n.kind)
  {
    case PVREGEXP_ANYBYTE: return true;
    case PVREGEXP_CLASS:
    case PVREGEXP_NEGCLASS: return set_has(e->byte_sets[n.right], c);
    case PVREGEXP_CLASSESCAPE: return class_escape_matches(static_cast<unsigned char>(n.left), c);
    default: return c == literal_byte(n.kind);
  }
}

const char *match_repeat(PVRegexp *e, const PVRegexpNode &node, const char *p, int64_t cont)
{
  const uint32_t lo = repeat_min(node);
  const uint32_t hi = repeat_max(node);
  // The node that must match after the repetition; the repetition stops as soon as it
  // could. A following repetition that may match nothing is no reason to stop.
  const int64_t stop = node.next >= 0 ? node.next : cont;
  bool test_stop = stop >= 0;
  int64_t stop_cont = -1;
  if (test_stop)
  {
    const PVRegexpNode &s = e->nodes[stop];
    test_stop = !(s.kind == PVREGEXP_REPEAT && repeat_min(s) == 0);
    stop_cont = s.next >= 0 ? s.next : (cont >= 0 ? e->nodes[cont].next : -1);
  }
  int64_t count = 0;
  const char *at = p;
  const PVRegexpNode &operand = e->nodes[node.left];
  if (is_single_byte(operand.kind))
  {
    // The same steps as below, with the byte tests done in place.
    const char *end = e->text_end;
    const PVRegexpNode *stop_node = test_stop ? &e->nodes[stop] : nullptr;
    const bool stop_single = stop_node && is_single_byte(stop_node->kind);
    while ((hi == PVREGEXP_NO_MAXIMUM || count < hi) && at < end &&
           byte_matches(e, operand, static_cast<unsigned char>(*at)))
    {
      if (!take_step(e))
        return nullptr;
      ++at;
      ++count;
      if (stop_node && repeat_count_ok(count, lo, hi) &&
          (stop_single ? at < end && byte_matches(e, *stop_node, static_cast<unsigned char>(*at))
                       : look_ahead(e, stop, at, stop_cont)))
        break;
    }
    if (e->limit_hit)
      return nullptr;
    return repeat_count_ok(count, lo, hi) ? at : nullptr;
  }
  while (hi == PVREGEXP_NO_MAXIMUM || count < hi)
  {
    const char *q;
    {
      UndoMark step(e);
      q = match_node(e, node.left, at, stop);
      if (!q)
      {
        step.rollback();
        break;
      }
      fold_step(e, step.outer, step.mark());
    }
    ++count;
    if (q == at)
    {
      // The operand matched nothing: every further iteration would do the same here, so
      // whatever the minimum still asks for is met, and repeating ends.
      if (count < lo)
        count = lo;
      break;
    }
    at = q;
    if (test_stop && repeat_count_ok(count, lo, hi) && look_ahead(e, stop, at, stop_cont))
      break;
  }
  if (e->limit_hit)
    return nullptr;
  return repeat_count_ok(count, lo, hi) ? at : nullptr;
}

// Keeps the matcher's recursion depth.
struct DepthGuard
{
  explicit DepthGuard(PVRegexp *e) : exp(e) { ++exp->depth; }
  ~DepthGuard() { --exp->depth; }
  PVRegexp *exp;
};

const char *match_node(PVRegexp *e, int64_t n, const char *p, int64_t cont)
{
  if (e->limit_hit)
    return nullptr;
  if (!take_step(e) || e->depth >= PVREGEXP_MAX_MATCH_DEPTH)
  {
    e->limit_hit = true;
    return nullptr;
  }
  DepthGuard guard(e);
  const PVRegexpNode &node = e->nodes[n];
  const char *end = e->text_end;
  switch (node.kind)
  {
    case PVREGEXP_GROUP:
    {
      const char *q = match_sequence(e, node.left, p, cont);
      if (!q)
        return nullptr; // the group keeps the record of its last successful match
      record_group(e, node.right, p, q - p);
      return e->limit_hit ? nullptr : q;
    }
    case PVREGEXP_NOCAPTURE:
      return match_sequence(e, node.left, p, cont);
    case PVREGEXP_OR:
    {
      // A chain a|b|c nests to the right; walk it here instead of recursing per branch.
      const PVRegexpNode *alt = &node;
      UndoMark branch(e);
      for (;;)
      {
        if (const char *q = match_sequence(e, alt->left, p, cont))
          return q;
        branch.rollback();
        if (e->limit_hit)
          return nullptr;
        const PVRegexpNode &right = e->nodes[alt->right];
        if (right.kind != PVREGEXP_OR || right.next >= 0)
        {
          const char *q = match_sequence(e, alt->right, p, cont);
          if (!q)
            branch.rollback();
          return q;
        }
        alt = &right;
      }
    }
    case PVREGEXP_REPEAT:
      return match_repeat(e, node, p, cont);
    case PVREGEXP_ANYBYTE:
      return p < end ? p + 1 : nullptr;
    case PVREGEXP_CLASS:
    case PVREGEXP_NEGCLASS:
      return p < end && set_has(e->byte_sets[node.right], static_cast<unsigned char>(*p)) ? p + 1 : nullptr;
    case PVREGEXP_CLASSESCAPE:
      return p < end && class_escape_matches(static_cast<unsigned char>(node.left), static_cast<unsigned char>(*p))
               ? p + 1
               : nullptr;
    case PVREGEXP_EOL:
      return p == end ? p : nullptr;
    case PVREGEXP_BOL:
      return p == e->text_begin ? p : nullptr;
    case PVREGEXP_WORDBOUNDARY:
    {
      // A word is a run of bytes that are not white space; a boundary lies between the
      // previous byte and the current one when exactly one of them belongs to a word.
      // Outside the text there is no word.
      const bool before = p > e->text_begin && !is_space(static_cast<unsigned char>(p[-1]));
      const bool after = p < end && !is_space(static_cast<unsigned char>(*p));
      const bool boundary = before != after;
      return boundary == (node.left == 'b') ? p : nullptr;
    }
    case PVREGEXP_BALANCED:
    {
      if (p >= end || static_cast<unsigned char>(*p) != node.left)
        return nullptr;
      int64_t open = 1;
      const char *q = p + 1;
      while (q < end)
      {
        const int64_t room = scan_room(e, end - q);
        if (room == 0)
          return nullptr;
        const char *from = q;
        const char *stop = q + room;
        for (; q < stop; ++q)
        {
          const unsigned char c = static_cast<unsigned char>(*q);
          if (c == node.right)
          {
            if (--open == 0)
            {
              e->steps_left -= q + 1 - from;
              return q + 1;
            }
          }
          else if (c == node.left)
            ++open;
        }
        e->steps_left -= q - from;
      }
      return nullptr;
    }
    default:
      return p < end && static_cast<unsigned char>(*p) == literal_byte(node.kind) ? p + 1 : nullptr;
  }
}

// Prepares a match over [begin, end): text bounds, cleared group records, and the work
// allowance: a fixed base plus (text length + 1)^2 node steps per pattern node, which every
// pattern without nested look-ahead chains stays far below; and the time limit, which bounds
// what that allowance cannot (a quadratic search over a long text).
void begin_match(PVRegexp *e, const char *begin, const char *end)
{
  e->text_begin = begin;
  e->text_end = end;
  const unsigned __int128 span = static_cast<unsigned __int128>(end - begin) + 1;
  const unsigned __int128 steps = 1000000 + span * span * static_cast<unsigned __int128>(e->node_count);
  const int64_t max_steps = std::numeric_limits<int64_t>::max();
  const int64_t allowance = steps > static_cast<unsigned __int128>(max_steps) ? max_steps : static_cast<int64_t>(steps);
  e->steps_left = allowance < PVREGEXP_STEPS_PER_CLOCK_CHECK ? allowance : PVREGEXP_STEPS_PER_CLOCK_CHECK;
  e->steps_reserve = allowance - e->steps_left;
  const bool timed = e->time_limit_ms > 0 && e->time_limit_ms < max_steps / 2000000;
  e->deadline_ns = timed ? -1 : 0; // -1: the limit starts with the second slice
  e->depth = 0;
  e->limit_hit = false;
}

// Empties every group record and the undo trail before a match.
void clear_captures(PVRegexp *e)
{
  std::memset(e->captures, 0, sizeof(PVRegexpCapture) * e->group_count);
  for (int64_t g = 0; g < e->group_count; ++g)
    e->undo_last[g] = -1;
  e->undo_count = 0;
  e->undo_mark = 0;
}
} // namespace

PVRegexp *pvstd_regexp_compile(PVAllocContext *ctx, const char *pattern, const char **error)
{
  PVRegexp *exp = static_cast<PVRegexp *>(rx_alloc(ctx, sizeof(PVRegexp)));
  std::memset(exp, 0, sizeof(PVRegexp));
  exp->alloc_ctx = ctx;
  exp->time_limit_ms = PVREGEXP_DEFAULT_TIME_LIMIT_MS;
  exp->pattern_pos = pattern;
  const size_t len = std::strlen(pattern);
  exp->node_capacity = len > 0 ? static_cast<int64_t>(len) : 1;
  exp->nodes = static_cast<PVRegexpNode *>(rx_alloc(ctx, sizeof(PVRegexpNode) * exp->node_capacity));
  try
  {
    Compiler c(exp);
    exp->first = c.newNode(PVREGEXP_GROUP);
    exp->nodes[exp->first].right = 0;
    exp->group_count = 1;
    const int64_t inner = c.parseExpression();
    exp->nodes[exp->first].left = inner;
    if (*exp->pattern_pos != 0)
      throw CompileError{PVREGEXP_MSG_UNEXPECTED_CHAR};
    find_lead_bytes(exp);
  }
  catch (const CompileError &err)
  {
    pvstd_regexp_free(exp);
    if (error)
      *error = err.message;
    return nullptr;
  }
  exp->pattern_pos = nullptr;
  exp->captures = static_cast<PVRegexpCapture *>(rx_alloc(ctx, sizeof(PVRegexpCapture) * exp->group_count));
  exp->undo_last = static_cast<int64_t *>(rx_alloc(ctx, sizeof(int64_t) * exp->group_count));
  clear_captures(exp);
  return exp;
}

void pvstd_regexp_free(PVRegexp *exp)
{
  if (!exp)
    return;
  PVAllocContext *ctx = exp->alloc_ctx;
  rx_free(ctx, exp->nodes, sizeof(PVRegexpNode) * exp->node_capacity);
  rx_free(ctx, exp->byte_sets, sizeof(PVRegexpByteSet) * exp->byte_set_capacity);
  rx_free(ctx, exp->captures, sizeof(PVRegexpCapture) * exp->group_count);
  rx_free(ctx, exp->undo_last, sizeof(int64_t) * exp->group_count);
  rx_free(ctx, exp->undo, sizeof(PVRegexpUndo) * exp->undo_capacity);
  rx_free(ctx, exp, sizeof(PVRegexp));
}

PVRegexpResult pvstd_regexp_match(PVRegexp *exp, const char *text, size_t len)
{
  if (!text)
    text = "";
  begin_match(exp, text, text + len);
  clear_captures(exp);
  const char *q = match_node(exp, exp->first, text, -1);
  if (exp->limit_hit)
    return PVRegexpResult::TooComplex;
  return q == text + len ? PVRegexpResult::Match : PVRegexpResult::NoMatch;
}

PVRegexpResult pvstd_regexp_search(PVRegexp *exp, const char *text, size_t len, const char **out_begin,
  const char **out_end)
{
  if (len == 0)
    return PVRegexpResult::NoMatch;
  return pvstd_regexp_searchrange(exp, text, text + len, out_begin, out_end);
}

PVRegexpResult pvstd_regexp_searchrange(PVRegexp *exp, const char *begin, const char *end,
  const char **out_begin, const char **out_end)
{
  if (!begin || begin >= end)
    return PVRegexpResult::NoMatch;
  begin_match(exp, begin, end);
  clear_captures(exp);
  // '^' first can match only at the first start position; an expression that always
  // consumes a byte can only start at one of the bytes it may begin with.
  const bool anchored = exp->nodes[exp->nodes[exp->first].left].kind == PVREGEXP_BOL;
  for (const char *s = begin; s < end; ++s)
  {
    // Skipping to a lead byte passes each byte of the text once per search: linear work, which
    // needs no steps.
    if (exp->lead_byte >= 0)
    {
      s = static_cast<const char *>(std::memchr(s, exp->lead_byte, static_cast<size_t>(end - s)));
      if (!s)
        break;
    }
    else if (exp->has_lead_bytes)
    {
      while (s < end && !set_has(exp->lead_bytes, static_cast<unsigned char>(*s)))
        ++s;
      if (s == end)
        break;
    }
    undo_to(exp, 0);
    if (const char *q = match_node(exp, exp->first, s, -1))
    {
      if (out_begin)
        *out_begin = s;
      if (out_end)
        *out_end = q;
      return PVRegexpResult::Match;
    }
    if (exp->limit_hit)
      return PVRegexpResult::TooComplex;
    if (anchored)
      break;
  }
  undo_to(exp, 0);
  return PVRegexpResult::NoMatch;
}

int64_t pvstd_regexp_groupcount(const PVRegexp *exp) { return exp->group_count; }

bool pvstd_regexp_group(const PVRegexp *exp, int64_t n, const char **out_begin, int64_t *out_len)
{
  if (n < 0 || n >= exp->group_count)
    return false;
  *out_begin = exp->captures[n].begin;
  *out_len = exp->captures[n].len;
  return true;
}
