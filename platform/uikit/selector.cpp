/*
 * Parses a small CSS selector grammar into selector lists and matches elements against them from
 * the rightmost compound leftwards. The grammar covers type names, "*", "#id", ".class", "[attr]",
 * "[attr=value]", ":checked" and ":disabled", with compounds joined by a space or ">". The parser
 * moves a single cursor over the text, and any syntax outside this grammar makes parseSelectorList
 * return nullopt for the whole list. Matcher climbs through parents, and it remembers which
 * ancestor and compound index pairs failed. findFirst returns the first matching element that
 * nextInOrder yields below the scope.
 */
#include "platform/uikit/selector.h"

#include <unordered_set>

namespace uikit
{
namespace
{
// A complex selector with more than 64 compounds is rejected. Keeping the index below 64 also lets
// Matcher::key fit it into 7 bits.
constexpr size_t kMaxCompounds = 64;

bool isIdentChar(char c)
{
  unsigned char u = (unsigned char)c;
  // Every byte at or above 0x80 counts as part of a name, so UTF-8 names pass through without
  // being checked.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || u >= 0x80;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Parser
{
public:
  explicit Parser(std::string_view s) : s_(s) {}

  std::optional<SelectorList> list()
  {
    SelectorList out;
    for (;;)
    {
      skipSpace();
      ComplexSelector sel;
      if (!complex(sel))
        return std::nullopt;
      out.push_back(std::move(sel));
      skipSpace();
      if (at_ == s_.size())
        return out;
      // A list ends only at the end of the text. In "a,", the parse after the comma finds an empty
      // compound, so the list fails.
      if (s_[at_] != ',')
        return std::nullopt;
      ++at_;
    }
  }

private:
  bool complex(ComplexSelector &sel)
  {
    Compound first;
    if (!compound(first))
      return false;
    sel.compounds.push_back(std::move(first));
    for (;;)
    {
      // The start position is kept so the code can tell whether any whitespace separated this
      // compound from the next one.
      size_t before = at_;
      skipSpace();
      if (at_ == s_.size() || s_[at_] == ',')
        break;
      char comb = ' ';
      if (s_[at_] == '>')
      {
        comb = '>';
        ++at_;
        skipSpace();
      }
      else if (at_ == before)
        return false;  // two compounds need a combinator between them
      Compound next;
      // The size check runs before the push, so the 65th compound is rejected.
      if (!compound(next) || sel.compounds.size() >= kMaxCompounds)
        return false;
      sel.combinators.push_back(comb);
      sel.compounds.push_back(std::move(next));
    }
    uint32_t ids = 0, classes = 0, types = 0;
    for (auto &c : sel.compounds)
    {
      types += !c.type.empty();
      for (auto &p : c.parts)
        (p.kind == SimpleSelector::Kind::Id ? ids : classes) += 1;
    }
    // Ids, classes and types go into three 10-bit fields, each capped at 1023. Attribute selectors
    // and pseudo-classes count as classes. For example, "div#a.b > p" has 1 id, 1 class and 2
    // types, giving (1<<20)|(1<<10)|2.
    sel.specificity = (std::min(ids, 1023u) << 20) | (std::min(classes, 1023u) << 10) | std::min(types, 1023u);
    return true;
  }

  bool compound(Compound &c)
  {
    bool any = false;
    if (at_ < s_.size() && s_[at_] == '*')
    {
      ++at_;
      any = true;
    }
    else if (at_ < s_.size() && isIdentChar(s_[at_]))
    {
      std::string name;
      if (!ident(name))
        return false;
      c.type = asciiLower(name);
      any = true;
    }
    while (at_ < s_.size())
    {
      char ch = s_[at_];
      SimpleSelector part{};
      if (ch == '#' || ch == '.')
      {
        ++at_;
        part.kind = ch == '#' ? SimpleSelector::Kind::Id : SimpleSelector::Kind::Class;
        if (!ident(part.name))
          return false;
      }
      else if (ch == '[')
      {
        ++at_;
        skipSpace();
        if (!ident(part.name))
          return false;
        // Attribute names are lowered to match how attrOf compares them. Values are compared with
        // case kept as written.
        part.name = asciiLower(part.name);
        skipSpace();
        part.kind = SimpleSelector::Kind::HasAttr;
        if (at_ < s_.size() && s_[at_] == '=')
        {
          ++at_;
          skipSpace();
          part.kind = SimpleSelector::Kind::AttrEquals;
          if (at_ < s_.size() && (s_[at_] == '\'' || s_[at_] == '"'))
          {
            if (!quoted(part.value))
              return false;
          }
          else if (!ident(part.value))
            return false;
          skipSpace();
        }
        if (at_ >= s_.size() || s_[at_] != ']')
          return false;
        ++at_;
      }
      else if (ch == ':')
      {
        ++at_;
        std::string name;
        if (!ident(name))
          return false;
        name = asciiLower(name);
        // Only these two pseudo-classes are known; any other name makes the whole list fail.
        if (name == "checked")
          part.kind = SimpleSelector::Kind::Checked;
        else if (name == "disabled")
          part.kind = SimpleSelector::Kind::Disabled;
        else
          return false;
      }
      else
        break;
      c.parts.push_back(std::move(part));
      any = true;
    }
    // A compound with no type, "*" or part fails, for example at a comma or at the end of the
    // text.
    return any;
  }

  bool ident(std::string &out)
  {
    size_t start = at_;
    while (at_ < s_.size())
    {
      // A backslash takes the next character literally, and hex escapes are not decoded. A lone
      // backslash at the end stops the name.
      if (s_[at_] == '\\' && at_ + 1 < s_.size())
      {
        out.push_back(s_[at_ + 1]);
        at_ += 2;
      }
      else if (isIdentChar(s_[at_]))
        out.push_back(s_[at_++]);
      else
        break;
    }
    return at_ > start;
  }

  bool quoted(std::string &out)
  {
    // On entry, the cursor must be on the opening quote.
    char q = s_[at_++];
    while (at_ < s_.size() && s_[at_] != q)
    {
      if (s_[at_] == '\\' && at_ + 1 < s_.size())
        ++at_;
      out.push_back(s_[at_++]);
    }
    // A quote that is never closed fails the parse.
    if (at_ >= s_.size())
      return false;
    ++at_;
    return true;
  }

  void skipSpace()
  {
    while (at_ < s_.size() && isSpace(s_[at_]))
      ++at_;
  }

  std::string_view s_;
  size_t at_ = 0;
};

// Attribute names are kept in lower case on both sides, so a plain comparison does.
const std::string *attrOf(const Element *e, const std::string &lowerName)
{
  for (auto &a : e->attrs)
    if (a.first == lowerName)
      return &a.second;
  return nullptr;
}

bool matchCompound(const Element *e, const Compound &c)
{
  if (!c.type.empty() && c.type != e->tag)
    return false;
  for (auto &p : c.parts)
  {
    switch (p.kind)
    {
      case SimpleSelector::Kind::Id:
      {
        static const std::string idName = "id";
        const std::string *id = attrOf(e, idName);
        if (!id || *id != p.name)
          return false;
        break;
      }
      case SimpleSelector::Kind::Class:
        if (!e->hasClass(p.name))
          return false;
        break;
      case SimpleSelector::Kind::HasAttr:
        if (!attrOf(e, p.name))
          return false;
        break;
      case SimpleSelector::Kind::AttrEquals:
      {
        const std::string *v = attrOf(e, p.name);
        if (!v || *v != p.value)
          return false;
        break;
      }
      case SimpleSelector::Kind::Checked:
        if (!(e->state & UIKIT_STATE_CHECKED))
          return false;
        break;
      case SimpleSelector::Kind::Disabled:
        if (!(e->state & UIKIT_STATE_DISABLED))
          return false;
        break;
    }
  }
  return true;
}

// Matches compounds[0..idx] with compounds[idx] at `e`. Failures of (element, index) are
// remembered so that descendant chains over deep pages stay polynomial.
struct Matcher
{
  const ComplexSelector &sel;
  std::unordered_set<uint64_t> *failed = nullptr;
  std::unordered_set<uint64_t> storage{};

  // Each index is below 64, so it fits in the 7 low bits next to the element's uid.
  static uint64_t key(const Element *e, size_t idx) { return (uint64_t(e->uid) << 7) | idx; }

  bool run(const Element *e, size_t idx)
  {
    if (!matchCompound(e, sel.compounds[idx]))
      return false;
    if (idx == 0)
      return true;
    // A child combinator can only be satisfied by the direct parent, so no other ancestor is
    // tried.
    if (sel.combinators[idx - 1] == '>')
    {
      const Element *p = e->parent;
      return p && p->isElement() && run(p, idx - 1);
    }
    // With only descendant combinators further left, the nearest ancestor that matches is the
    // best start: any ancestor further up sees a subset of its ancestors.
    bool greedy = true;
    for (size_t i = 0; i + 1 < idx; ++i)
      greedy &= sel.combinators[i] == ' ';
    for (const Element *a = e->parent; a; a = a->parent)
    {
      if (greedy)
      {
        if (a->isElement() && matchCompound(a, sel.compounds[idx - 1]))
          return run(a, idx - 1);
        continue;
      }
      // An ancestor already known to fail at this index is skipped instead of being matched again.
      if (failed && failed->count(key(a, idx - 1)))
        continue;
      if (run(a, idx - 1))
        return true;
      // The failure set is only attached when the first failure is recorded.
      if (!failed)
        failed = &storage;
      failed->insert(key(a, idx - 1));
    }
    return false;
  }
};
}  // namespace

std::optional<SelectorList> parseSelectorList(std::string_view text) { return Parser(text).list(); }

bool matches(const Element *e, const ComplexSelector &sel)
{
  // Nodes that are not elements, and selectors with no compounds, never match.
  if (!e->isElement() || sel.compounds.empty())
    return false;
  // A single compound needs no ancestor walk, so Matcher is skipped.
  if (sel.compounds.size() == 1)
    return matchCompound(e, sel.compounds[0]);
  Matcher m{sel, nullptr, {}};
  return m.run(e, sel.compounds.size() - 1);
}

bool matchesAny(const Element *e, const SelectorList &list)
{
  for (auto &sel : list)
    if (matches(e, sel))
      return true;
  return false;
}

Element *findFirst(Element *scope, const SelectorList &list, bool includeScope)
{
  if (includeScope && matchesAny(scope, list))
    return scope;
  // The scope is only tested when includeScope is set, and the first match in nextInOrder's order
  // wins.
  for (Element *n = nextInOrder(scope, scope); n; n = nextInOrder(n, scope))
    if (n->isElement() && matchesAny(n, list))
      return n;
  return nullptr;
}
}  // namespace uikit
