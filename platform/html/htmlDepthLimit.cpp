#include "platform/html/htmlDepthLimit.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace
{
bool one_of(std::string_view name, std::initializer_list<std::string_view> names)
{
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

bool is_void(std::string_view n)
{
  return one_of(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
                     "meta", "param", "source", "track", "wbr", "frame"});
}

bool is_formatting(std::string_view n)
{
  return one_of(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements at which the tree builder's scope checks stop (HTML and foreign ones alike).
bool is_scope_boundary(std::string_view n)
{
  return one_of(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "mi", "mo", "mn",
                     "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"});
}

// The "special" elements: an end tag of another name does not close past them.
bool is_special(std::string_view n)
{
  return is_scope_boundary(n) || is_heading(n) ||
         one_of(n,
           {"address", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body", "br", "button",
             "center", "col", "colgroup", "dd", "details", "dir", "div", "dl", "dt", "embed", "fieldset", "figcaption",
             "figure", "footer", "form", "frame", "frameset", "head", "header", "hgroup", "hr", "iframe", "img",
             "input", "keygen", "li", "link", "listing", "main", "menu", "meta", "nav", "noembed", "noframes",
             "noscript", "ol", "p", "param", "plaintext", "pre", "script", "section", "select", "source", "style",
             "summary", "tbody", "textarea", "tfoot", "thead", "tr", "track", "ul", "wbr", "xmp", "search", "dialog"});
}

bool closes_p(std::string_view n)
{
  return is_heading(n) ||
         one_of(n, {"address", "article", "aside", "blockquote", "center", "details", "dir", "div", "dl", "fieldset",
                     "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p", "section",
                     "summary", "ul", "pre", "listing", "xmp", "plaintext", "li", "dd", "dt"});
}

// End tags that close the nearest open element of their name when it is in scope.
bool scoped_end_tag(std::string_view n)
{
  return is_heading(n) || one_of(n, {"address", "article", "aside", "blockquote", "button", "center", "details", "dir",
                                      "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                                      "listing", "main", "menu", "nav", "ol", "pre", "section", "summary", "ul", "p",
                                      "li", "dd", "dt", "applet", "marquee", "object", "select"});
}

// Start tags that take the parser out of SVG or MathML content (with "font" whatever its
// attributes: reading it as one when the parser does not only costs depth).
bool breaks_out_of_foreign(std::string_view n)
{
  return is_heading(n) ||
         one_of(n, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed",
                     "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby", "s",
                     "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var", "font"});
}

bool holds_raw_text(std::string_view n)
{
  return one_of(n, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// How sure the reading is of an open element's namespace: HTML, SVG/MathML, or either.
enum class Ns : uint8_t
{
  Html,
  Foreign,
  Unsure,
};

// What the scans of the stack ask of an open element's name, worked out once when it opens.
constexpr uint32_t SCOPE = 1u << 0;    // scope checks stop here
constexpr uint32_t SPECIAL = 1u << 1;  // other end tags do not close past it
constexpr uint32_t IGNORES = 1u << 2;  // select, frameset: the parser ignores most tags inside
constexpr uint32_t P = 1u << 3;
constexpr uint32_t BUTTON = 1u << 4;
constexpr uint32_t LI = 1u << 5;
constexpr uint32_t DD_DT = 1u << 6;
constexpr uint32_t HEADING = 1u << 7;
constexpr uint32_t OPTION = 1u << 8;
constexpr uint32_t LIST = 1u << 9;      // ol, ul
constexpr uint32_t LI_PASS = 1u << 10;  // address, div, p: a new li looks past them
constexpr uint32_t TABLE = 1u << 11;
constexpr uint32_t TABLE_PART = 1u << 12;  // tbody, thead, tfoot
constexpr uint32_t ROW = 1u << 13;
constexpr uint32_t CELL = 1u << 14;         // td, th
constexpr uint32_t TABLE_OTHER = 1u << 15;  // caption, colgroup
constexpr uint32_t TEMPLATE = 1u << 16;
constexpr uint32_t HEAD = 1u << 17;
constexpr uint32_t SELECT = 1u << 18;
constexpr uint32_t IMPLIED_END = 1u << 19;  // closed by "implied end tags": p, li, dd, dt, option, optgroup, ruby parts
constexpr uint32_t FORM = 1u << 20;

uint32_t kind_of(const std::string &n)
{
  uint32_t f = 0;
  f |= is_scope_boundary(n) ? SCOPE : 0;
  f |= is_special(n) ? SPECIAL : 0;
  f |= n == "select" || n == "frameset" ? IGNORES : 0;
  f |= n == "p" ? P : 0;
  f |= n == "button" ? BUTTON : 0;
  f |= n == "li" ? LI : 0;
  f |= n == "dd" || n == "dt" ? DD_DT : 0;
  f |= is_heading(n) ? HEADING : 0;
  f |= n == "option" ? OPTION : 0;
  f |= n == "ol" || n == "ul" ? LIST : 0;
  f |= n == "address" || n == "div" || n == "p" ? LI_PASS : 0;
  f |= n == "table" ? TABLE : 0;
  f |= n == "tbody" || n == "thead" || n == "tfoot" ? TABLE_PART : 0;
  f |= n == "tr" ? ROW : 0;
  f |= n == "td" || n == "th" ? CELL : 0;
  f |= n == "caption" || n == "colgroup" ? TABLE_OTHER : 0;
  f |= n == "template" ? TEMPLATE : 0;
  f |= n == "head" ? HEAD : 0;
  f |= n == "select" ? SELECT : 0;
  f |= one_of(n, {"p", "li", "dd", "dt", "option", "optgroup", "rb", "rp", "rt", "rtc"}) ? IMPLIED_END : 0;
  f |= n == "form" ? FORM : 0;
  return f;
}

// An open element as the parser will see it. "Sure" means that the parser surely has this very
// element open, below every open element pushed after it: only sure elements are closed here
// by the tags that close them. An element the parser may have ignored or may already have
// closed (where this reading does not follow it) is unsure; it counts its level, and nothing
// closes past it that the parser might stop at.
struct Open
{
  std::string name;
  // The parser's own name for it: an end tag closes an element of the same one, and the parser
  // gives every element whose name it does not know the same one.
  GumboTag tag;
  Ns ns;
  uint32_t kind;
  bool sure;
  bool math;         // in MathML (not SVG) content
  bool marker;       // puts a marker into the list of formatting elements
  size_t depth;      // levels counted up to and including this element
  size_t ignoring;   // select and frameset elements up to and including this one
  size_t templates;  // template elements up to and including this one
  size_t foreign;    // elements not surely HTML up to and including this one
  size_t afeMark;    // the formatting list's size when it opened
};

struct Formatting
{
  std::string name;
  size_t open;      // its index in the stack, or npos once closed (the parser opens it again)
  size_t closedAt;  // the stack size when it closed: elements opened later lie inside its copy
  // The parser keeps at most three like formatting elements in its list (like: the same name
  // and attributes), dropping the earliest: an earlier one may be gone from it.
  bool maybeGone = false;
};

constexpr size_t npos = size_t(-1);

class Limiter
{
public:
  Limiter(std::string_view in, const HtmlDepthLimits &limits, std::string_view context)
    : in_(in), limits_(limits), fragment_(!context.empty())
  {
    out_.reserve(in.size());
    // The content of a table or a select is read by their own rules: the element stands at
    // the bottom of the stack, counts no level and is never closed from inside.
    if (context == "table" || context == "select")
    {
      std::string name(context);
      bool select = context == "select";
      stack_.push_back(Open{
        name, gumbo_tag_enum(name.c_str()), Ns::Html, kind_of(name), true, false, false, 0, select ? 1u : 0u, 0, 0, 0});
      base_ = 1;
    }
  }

  std::string run()
  {
    while (pos_ < in_.size())
    {
      size_t lt = in_.find('<', pos_);
      if (lt == std::string_view::npos)
      {
        copyTo(in_.size());
        break;
      }
      copyTo(lt);
      markup(lt);
    }
    return std::move(out_);
  }

private:
  std::string_view in_;
  const HtmlDepthLimits &limits_;
  bool fragment_;
  size_t base_ = 0;  // elements of the fragment's context at the bottom of the stack
  std::string out_;
  size_t pos_ = 0;
  std::vector<Open> stack_;
  std::vector<Formatting> afe_;
  size_t closedFormatting_ = 0;

  void copyTo(size_t end)
  {
    out_.append(in_.substr(pos_, end - pos_));
    pos_ = end;
  }

  size_t depthAt(size_t size) const { return size ? stack_[size - 1].depth : 0; }
  bool ignoresBelow(size_t size) const { return size && stack_[size - 1].ignoring > 0; }
  bool templateBelow(size_t size) const { return size && stack_[size - 1].templates > 0; }
  bool foreignBelow(size_t size) const { return size && stack_[size - 1].foreign > 0; }

  // Whether the parser surely reads the tags here as the content of a select element: the
  // nearest select or frameset below `size` is a sure select with only sure options above.
  bool selectCurrent(size_t size) const
  {
    for (size_t i = size; i-- > 0;)
    {
      const Open &o = stack_[i];
      if (!o.sure || o.ns != Ns::Html)
        return false;
      if (o.kind & SELECT)
        return o.ignoring == 1 && o.templates == 0;
      if (o.name != "option" && o.name != "optgroup")
        return false;
    }
    return false;
  }

  // One piece of markup at `lt` (a '<').
  void markup(size_t lt)
  {
    size_t n = in_.size();
    if (lt + 1 >= n || !(is_alpha(in_[lt + 1]) || in_[lt + 1] == '!' || in_[lt + 1] == '/' || in_[lt + 1] == '?'))
    {
      // A '<' that is text goes out as a reference: a start tag left out right behind it
      // cannot make it the start of another one.
      out_ += "&lt;";
      pos_ = lt + 1;
      return;
    }
    char c = in_[lt + 1];
    if (c == '!')
    {
      if (in_.compare(lt, 4, "<!--") == 0)
      {
        // The earliest end any reading of the comment can have.
        size_t at = lt + 4;
        size_t end;
        if (at < n && in_[at] == '>')
          end = at + 1;
        else if (in_.compare(at, 2, "->") == 0)
          end = at + 2;
        else
        {
          size_t a = in_.find("-->", at), b = in_.find("--!>", at);
          end = std::min(a == std::string_view::npos ? n : a + 3, b == std::string_view::npos ? n : b + 4);
        }
        copyTo(std::min(end, n));
        return;
      }
      copyTo(toGt(lt));
      return;
    }
    if (c == '?')
    {
      copyTo(toGt(lt));
      return;
    }
    if (c == '/')
    {
      if (lt + 2 < n && is_alpha(in_[lt + 2]))
      {
        Tag tag = readTag(lt + 2);
        copyTo(tag.end);
        if (tag.complete)
          endTag(tag.name, tag.bare);
        return;
      }
      copyTo(lt + 2 < n && in_[lt + 2] == '>' ? lt + 3 : toGt(lt));
      return;
    }
    Tag tag = readTag(lt + 1);
    if (!tag.complete)
    {
      copyTo(tag.end);  // cut off by the end of the input: the parser drops it
      return;
    }
    if (!startTag(tag.name, tag.selfClosing))
    {
      pos_ = tag.end;  // left out
      return;
    }
    copyTo(tag.end);
    // startTag leaves out every text-only element whose reading is in doubt.
    if (stack_.empty() || stack_.back().name != tag.name || stack_.back().ns != Ns::Html)
      return;
    if (tag.name == "plaintext")
      copyTo(n);
    else if (holds_raw_text(tag.name))
      copyTo(rawTextEnd(tag.name));
  }

  size_t toGt(size_t from) const
  {
    size_t gt = in_.find('>', from);
    return gt == std::string_view::npos ? in_.size() : gt + 1;
  }

  // The start of "</name" followed by a space, '/' or '>' (the end tag of a text-only element).
  size_t rawTextEnd(const std::string &name) const
  {
    size_t n = in_.size();
    for (size_t at = in_.find("</", pos_); at != std::string_view::npos; at = in_.find("</", at + 2))
    {
      size_t k = 0;
      while (k < name.size() && at + 2 + k < n && lower(in_[at + 2 + k]) == name[k])
        ++k;
      size_t after = at + 2 + k;
      if (k == name.size() && after < n && (is_space(in_[after]) || in_[after] == '/' || in_[after] == '>'))
        return at;
    }
    return n;
  }

  struct Tag
  {
    std::string name;
    bool bare = false;  // '>' right after the name
    bool selfClosing = false;
    bool complete = false;
    size_t end = 0;
  };

  // A tag from its name (at `at`) to its '>', with the attribute states of the HTML tokenizer
  // (a quoted value may hold '>').
  Tag readTag(size_t at) const
  {
    Tag tag;
    size_t n = in_.size();
    size_t i = at;
    while (i < n && !is_space(in_[i]) && in_[i] != '/' && in_[i] != '>')
    {
      if (in_[i] == '\0')
        tag.name += "\xEF\xBF\xBD";  // as the parser reads it
      else
        tag.name += lower(in_[i]);
      ++i;
    }
    tag.bare = i < n && in_[i] == '>';
    enum
    {
      BeforeName,
      Name,
      AfterName,
      BeforeValue,
    } state = BeforeName;
    while (i < n)
    {
      char c = in_[i];
      switch (state)
      {
        case BeforeName:
          if (is_space(c))
            ++i;
          else if (c == '/')
          {
            ++i;
            if (i < n && in_[i] == '>')
            {
              tag.selfClosing = true;
              tag.complete = true;
              tag.end = i + 1;
              return tag;
            }
          }
          else if (c == '>')
          {
            tag.complete = true;
            tag.end = i + 1;
            return tag;
          }
          else
          {
            state = Name;
            ++i;  // the first character belongs to the name, even '='
          }
          break;
        case Name:
          if (is_space(c))
          {
            state = AfterName;
            ++i;
          }
          else if (c == '/' || c == '>')
            state = BeforeName;
          else if (c == '=')
          {
            state = BeforeValue;
            ++i;
          }
          else
            ++i;
          break;
        case AfterName:
          if (is_space(c))
            ++i;
          else if (c == '=')
          {
            state = BeforeValue;
            ++i;
          }
          else
            state = BeforeName;
          break;
        case BeforeValue:
          if (is_space(c))
            ++i;
          else if (c == '"' || c == '\'')
          {
            size_t close = in_.find(c, i + 1);
            if (close == std::string_view::npos)
            {
              tag.end = n;
              return tag;
            }
            i = close + 1;
            state = BeforeName;
          }
          else if (c == '>')
            state = BeforeName;
          else
          {
            while (i < n && !is_space(in_[i]) && in_[i] != '>')
              ++i;
            state = BeforeName;
          }
          break;
      }
    }
    tag.end = n;
    return tag;
  }

  // From `from` up, the open elements may already be closed (or never opened) in the parser.
  void markUnsure(size_t from)
  {
    for (size_t i = from; i < stack_.size(); ++i)
      stack_[i].sure = false;
  }

  // The lowest open element below `size` of one of the kinds; npos when none.
  size_t lowest(size_t size, uint32_t kinds) const
  {
    for (size_t i = 0; i < size; ++i)
      if (stack_[i].kind & kinds)
        return i;
    return npos;
  }

  enum class Found
  {
    Yes,
    No,
    Unknown,
  };

  // Scans down from below `size` for the nearest open element that `target` accepts, stopping
  // at one that `stop` accepts. Unsure elements that would be either leave the answer unknown.
  template <typename Target, typename Stop> Found scan(size_t size, Target target, Stop stop, size_t &at) const
  {
    for (size_t i = size; i-- > 0;)
    {
      const Open &o = stack_[i];
      bool t = target(o), s = !t && stop(o);
      // Unsure elements, and stops that the parser may not take for one (SVG and MathML
      // elements, templates), leave the answer open.
      if ((t || s) && !o.sure)
        return Found::Unknown;
      if (s && (o.ns != Ns::Html || (o.kind & TEMPLATE)))
        return Found::Unknown;
      if (t)
      {
        at = i;
        return Found::Yes;
      }
      if (s)
        return Found::No;
    }
    return Found::No;
  }

  // Closes the p element in button scope, when there is one, within `size`.
  size_t closeP(size_t size)
  {
    size_t at = npos;
    Found f = scan(
      size, [](const Open &o) { return (o.kind & P) && o.ns == Ns::Html; },
      [](const Open &o) { return (o.kind & (SCOPE | BUTTON)) || o.ns != Ns::Html; }, at);
    if (f == Found::Yes)
      return at;
    if (f == Found::Unknown)
      markUnsure(std::min(size, lowest(size, P)));
    return size;
  }

  // The stack size after the elements that a start tag closes implicitly, as far as this
  // reading can tell; where it cannot, the elements the parser may close become unsure.
  size_t impliedClose(const std::string &name, size_t size)
  {
    if (size == 0)
      return size;
    uint32_t kind = kind_of(name);
    bool inTemplate = templateBelow(size);
    // In the head, any tag of the body closes it.
    size_t head = lowest(size, HEAD);
    if (head != npos && !one_of(name, {"base", "basefont", "bgsound", "link", "meta", "noframes", "script", "style",
                                        "template", "title", "noscript", "head", "html"}))
    {
      if (head == size - 1 && stack_[head].sure)
        size = head;
      else
        markUnsure(head);
    }
    if (size == 0)
      return size;
    if (ignoresBelow(size))
    {
      // Inside select the parser ignores most tags; an option closes the open one, and these
      // close the select.
      if (selectCurrent(size) && (name == "option" || name == "optgroup"))
      {
        if (stack_[size - 1].kind & OPTION)
          --size;
        if (name == "optgroup" && stack_[size - 1].name == "optgroup")
          --size;
      }
      if (one_of(name,
            {"select", "textarea", "input", "keygen", "caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"}))
        markUnsure(std::min(size, lowest(size, SELECT)));
      if (name == "frameset" || name == "frame")
        markUnsure(0);
      return size;
    }
    if (name == "frameset")
    {
      markUnsure(0);
      return size;
    }
    // Tables: a table's own tags close what is open inside the part they belong to.
    if (kind & (TABLE | TABLE_PART | ROW | CELL | TABLE_OTHER) || name == "col")
    {
      uint32_t keep = (kind & CELL) ? (ROW | TABLE_PART | TABLE) : (kind & ROW) ? (TABLE_PART | TABLE) : TABLE;
      size_t table = lowest(size, TABLE);
      if (kind & TABLE)
      {
        // A table in a cell or caption nests; in the other parts of a table it closes the table.
        size_t part = npos;
        Found f = scan(
          size,
          [](const Open &o) { return (o.kind & (TABLE | TABLE_PART | ROW | CELL | TABLE_OTHER)) && o.ns == Ns::Html; },
          [](const Open &o) { return (o.kind & TEMPLATE) || o.ns != Ns::Html; }, part);
        if (f == Found::No || (f == Found::Yes && ((stack_[part].kind & CELL) || stack_[part].name == "caption")))
          table = npos;
      }
      if (table != npos)
      {
        size_t at = npos;
        Found f = scan(
          size, [&](const Open &o) { return (o.kind & keep) && o.ns == Ns::Html; },
          [&](const Open &o) { return (o.kind & TEMPLATE) || o.ns != Ns::Html; }, at);
        // Parts of a table above the one kept are closed too; an unsure one may be where
        // the parser stops instead.
        bool doubt = f != Found::Yes || inTemplate;
        for (size_t i = at == npos ? 0 : at + 1; !doubt && i < size; ++i)
          doubt = !stack_[i].sure && (stack_[i].kind & (TABLE | TABLE_PART | ROW | CELL | TABLE_OTHER));
        if (!doubt && !((kind & TABLE) && at < base_))  // the context's table is never closed
          size = (kind & TABLE) ? at : at + 1;          // a new table closes the open one
        else
          markUnsure(table);
      }
      return size;
    }
    if (inTemplate)
      return size;  // the parser reads a template's content by its own rules: nothing more is told here
    if (name == "li" || name == "dd" || name == "dt")
    {
      uint32_t same = name == "li" ? LI : DD_DT;
      size_t at = npos;
      Found f = scan(
        size, [&](const Open &o) { return (o.kind & same) && o.ns == Ns::Html; },
        [&](const Open &o) { return ((o.kind & SPECIAL) && !(o.kind & LI_PASS)) || o.ns != Ns::Html; }, at);
      if (f == Found::Yes)
        size = at;
      else if (f == Found::Unknown)
        markUnsure(std::min(size, lowest(size, same)));
    }
    if (closes_p(name))
      size = closeP(size);
    if ((kind & HEADING) || name == "option" || name == "optgroup")
    {
      // These close the current element when it is a heading or an option.
      uint32_t current = (kind & HEADING) ? HEADING : OPTION;
      if (size > 0 && (stack_[size - 1].kind & current))
      {
        if (stack_[size - 1].sure && closedFormatting_ == 0)
          --size;
        else
          markUnsure(size - 1);
      }
    }
    if (name == "button")
    {
      size_t at = npos;
      Found f = scan(
        size, [](const Open &o) { return (o.kind & BUTTON) && o.ns == Ns::Html; },
        [](const Open &o) { return (o.kind & SCOPE) || o.ns != Ns::Html; }, at);
      if (f == Found::Yes)
        size = at;
      else if (f == Found::Unknown)
        markUnsure(std::min(size, lowest(size, BUTTON)));
    }
    if (name == "table" || name == "form")
    {
      // These close an open p only in some documents.
      size_t p = lowest(size, P);
      if (p != npos)
        markUnsure(p);
    }
    if (name == "a" || name == "nobr")
    {
      // A new link closes the one still open, moving elements about.
      for (size_t i = afe_.size(); i-- > 0;)
        if (afe_[i].name == name)
        {
          markUnsure(afe_[i].open == npos ? std::min(size, afe_[i].closedAt) : afe_[i].open);
          break;
        }
    }
    if (one_of(name, {"rb", "rtc", "rp", "rt"}))
    {
      size_t from = size;
      while (from > 0 && (stack_[from - 1].kind & IMPLIED_END))
        --from;
      markUnsure(from);
    }
    return size;
  }

  static bool integrationPoint(const Open &o)
  {
    return o.math ? one_of(o.name, {"mi", "mo", "mn", "ms", "mtext"})
                  : one_of(o.name, {"foreignobject", "desc", "title"});
  }

  // The levels a new element takes with the parts of a table that the parser puts above it
  // when the markup leaves them out (a table body, a row, a column group).
  size_t levelsOf(const std::string &name, Ns ns, size_t size) const
  {
    if (ns == Ns::Foreign)
      return 1;
    uint32_t kind = kind_of(name), parent = size ? stack_[size - 1].kind : 0;
    if (kind & TABLE)
      return 2;
    if (kind & ROW)
      return parent & TABLE_PART ? 1 : 2;
    if (kind & CELL)
      return parent & ROW ? 1 : parent & TABLE_PART ? 2 : 3;
    return 1;
  }

  // Namespace of a new element whose parent is the open element at size - 1.
  Ns namespaceOf(const std::string &name, size_t size) const
  {
    Ns parent = size ? stack_[size - 1].ns : Ns::Html;
    // Where the parser may have closed the parent, its current element may be another one.
    if (size && !stack_[size - 1].sure && foreignBelow(size))
      return Ns::Unsure;
    if (parent == Ns::Unsure)
      return Ns::Unsure;
    if (parent == Ns::Html)
    {
      if (name != "svg" && name != "math")
        return Ns::Html;
      // The parser ignores these inside select and frameset elements.
      return ignoresBelow(size) ? Ns::Unsure : Ns::Foreign;
    }
    const Open &parentOpen = stack_[size - 1];
    bool opensForeign = name == "svg" || name == "math";
    const std::string &p = parentOpen.name;
    if (parentOpen.math && one_of(p, {"mi", "mo", "mn", "ms", "mtext"}))
      return name == "mglyph" || name == "malignmark" || opensForeign ? Ns::Foreign : Ns::Html;
    if (!parentOpen.math && one_of(p, {"foreignobject", "desc", "title"}))
      return opensForeign ? Ns::Foreign : Ns::Html;
    if ((parentOpen.math && p == "annotation-xml") || breaks_out_of_foreign(name))
      return Ns::Unsure;
    return Ns::Foreign;
  }

  // Closes the open elements from `size` up.
  void truncate(size_t size)
  {
    while (stack_.size() > size)
    {
      size_t index = stack_.size() - 1;
      for (Formatting &f : afe_)
        if (f.open == index)
        {
          f.open = npos;
          f.closedAt = index;
          ++closedFormatting_;
        }
      if (stack_.back().marker)
        dropFormattingFrom(stack_.back().afeMark);
      stack_.pop_back();
    }
  }

  void dropFormattingFrom(size_t from)
  {
    while (afe_.size() > from)
    {
      if (afe_.back().open == npos)
        --closedFormatting_;
      afe_.pop_back();
    }
  }

  void removeFormatting(size_t index)
  {
    if (afe_[index].open == npos)
      --closedFormatting_;
    afe_.erase(afe_.begin() + ptrdiff_t(index));
  }

  // False when the tag is to be left out.
  bool startTag(const std::string &name, bool selfClosing)
  {
    if (!limits_.keepForeign && (name == "svg" || name == "math"))
      return false;
    if (fragment_ && (name == "frameset" || name == "frame"))
      return true;  // a fragment never becomes a frameset: the parser ignores these
    size_t size = stack_.size();
    if (size && stack_[size - 1].ns == Ns::Foreign && breaks_out_of_foreign(name))
    {
      // The parser leaves SVG or MathML content here, closing its elements up to the nearest
      // HTML element or integration point.
      size_t from = size;
      while (from > 0 && stack_[from - 1].ns == Ns::Foreign)
        --from;
      markUnsure(from);
    }
    Ns ns = namespaceOf(name, size);
    // Whether the parser reads the content of a text-only element as text depends on where it
    // stands: inside select or frameset it ignores such elements, and where the namespace is in
    // doubt they may be SVG or MathML elements with markup inside. Such an element is left out,
    // so that every reading of what follows is the same.
    if ((name == "plaintext" || holds_raw_text(name)) && ns != Ns::Foreign && (ns == Ns::Unsure || ignoresBelow(size)))
      return false;
    bool wasTablePart = false;
    if (ns == Ns::Html)
    {
      size_t before = size;
      size = impliedClose(name, size);
      wasTablePart = before != size && (kind_of(name) & (TABLE_PART | ROW | CELL | TABLE_OTHER));
    }
    bool opens = !(ns == Ns::Html && is_void(name)) && !(ns == Ns::Foreign && selfClosing);
    bool formatting = ns != Ns::Foreign && is_formatting(name);
    size_t closing = 0;
    for (const Formatting &f : afe_)
      closing += f.open != npos && f.open >= size;
    size_t weight = opens ? levelsOf(name, ns, size) : 0;
    if (opens && depthAt(size) + closedFormatting_ + closing + weight > limits_.maxDepth)
      return false;
    if (opens && formatting && afe_.size() >= limits_.maxFormatting)
      return false;
    truncate(size);
    if (!opens)
      return true;
    uint32_t kind = kind_of(name);
    // An SVG or MathML element is special, and stops scope checks, only by the few names that
    // are so in its own namespace; under any other name the parser looks past it.
    if (ns == Ns::Foreign &&
      !one_of(name, {"mi", "mo", "mn", "ms", "mtext", "annotation-xml", "foreignobject", "desc", "title"}))
      kind &= ~(SPECIAL | SCOPE);
    bool sure =
      ns != Ns::Unsure && !ignoresBelow(size) && !templateBelow(size) &&
      !one_of(name, {"frameset", "frame", "form", "a", "nobr", "image", "isindex", "noscript", "template", "col"});
    // The document's own parts are sure only where the parser still takes them.
    if (name == "html")
      sure = size == 0;
    if (name == "head" || name == "body")
      sure = size == 0 || (size == 1 && stack_[0].name == "html");
    if (ns == Ns::Html && ignoresBelow(size) && (name == "option" || name == "optgroup"))
      sure = selectCurrent(size) || (size && (stack_[size - 1].kind & SELECT) && stack_[size - 1].sure &&
                                      stack_[size - 1].ignoring == 1 && stack_[size - 1].templates == 0);
    if (ns == Ns::Html && (kind & (TABLE_PART | ROW | CELL | TABLE_OTHER)))
      sure = sure &&
             (wasTablePart || (size && (stack_[size - 1].kind & (TABLE | TABLE_PART | ROW)) && stack_[size - 1].sure));
    bool marker = ns != Ns::Foreign && one_of(name, {"applet", "object", "marquee", "td", "th", "caption", "template"});
    size_t ignoring = (size ? stack_[size - 1].ignoring : 0) + ((kind & IGNORES) ? 1 : 0);
    size_t templates = (size ? stack_[size - 1].templates : 0) + ((kind & TEMPLATE) ? 1 : 0);
    size_t foreign = (size ? stack_[size - 1].foreign : 0) + (ns != Ns::Html ? 1 : 0);
    // SVG or MathML: a foreign element takes its parent's, unless it opens new content.
    bool inherits = size && stack_[size - 1].ns == Ns::Foreign && !integrationPoint(stack_[size - 1]);
    bool math = ns == Ns::Foreign && (inherits ? stack_[size - 1].math : name == "math");
    stack_.push_back(Open{name, gumbo_tag_enum(name.c_str()), ns, kind, sure, math, marker, depthAt(size) + weight,
      ignoring, templates, foreign, afe_.size()});
    if (formatting)
    {
      afe_.push_back(Formatting{name, stack_.size() - 1, 0});
      size_t same = 0;
      for (size_t i = afe_.size(); i-- > 0;)
        if (afe_[i].name == name && ++same > 3)
          afe_[i].maybeGone = true;
    }
    return true;
  }

  // `bare`: the name is followed by '>' at once (the only form of the end tag by which the
  // parser finds an SVG or MathML element).
  void endTag(const std::string &name, bool bare)
  {
    size_t size = stack_.size();
    if (size == 0 || name == "body" || name == "html" || name == "br")
      return;  // the parser closes nothing for these
    uint32_t kind = kind_of(name);
    GumboTag tag = gumbo_tag_enum(name.c_str());
    if (stack_[size - 1].ns == Ns::Foreign && bare)
    {
      // In SVG or MathML content an end tag closes the nearest foreign element of its name;
      // at the first HTML element the HTML rules below take over.
      for (size_t i = size; i-- > 0 && stack_[i].ns != Ns::Html;)
      {
        const Open &o = stack_[i];
        if (o.ns == Ns::Unsure || !o.sure)
        {
          // Where the foreign content ends is in doubt: the parser may close down to any
          // element of that name.
          for (size_t k = 0; k < size; ++k)
            if (stack_[k].tag == tag || stack_[k].name == name)
            {
              markUnsure(k);
              break;
            }
          return;
        }
        if (o.name == name)  // by its written name, not the parser's HTML one
        {
          truncate(i);
          return;
        }
      }
    }
    // HTML elements of that name (an element of either namespace leaves it in doubt).
    auto named = [&](const Open &o) { return o.tag == tag && o.ns != Ns::Foreign; };
    size_t at = npos;
    Found f = Found::No;
    if (kind & (FORM | TEMPLATE))
    {
      // A form leaves the stack on its own; a template closes what is open inside it.
      size_t nearest = npos;
      for (size_t i = size; i-- > 0 && nearest == npos;)
        if (stack_[i].tag == tag)
          nearest = i;
      if (nearest != npos)
        markUnsure(kind & FORM ? nearest : std::min(size, lowest(size, kind)));
      if (nearest != npos && (kind & FORM))
        stack_[nearest].sure = false;
      return;
    }
    if (ignoresBelow(size))
    {
      // Inside select and frameset the parser takes only their own end tags.
      if (name == "select" || name == "option" || name == "optgroup")
      {
        size_t select = lowest(size, SELECT);
        if (!selectCurrent(size))
        {
          if (name == "select" && select != npos)
            markUnsure(select);
          return;
        }
        if (name == "select" && select >= base_)
          truncate(select);
        else if (name == "option" && stack_[size - 1].name == "option")
          truncate(size - 1);
        else if (name == "optgroup")
        {
          size_t top = size;
          if (stack_[top - 1].name == "option" && top >= 2 && stack_[top - 2].name == "optgroup")
            --top;
          if (stack_[top - 1].name == "optgroup")
            truncate(top - 1);
        }
        return;
      }
      if (name == "frameset")
      {
        if (stack_[size - 1].name == "frameset" && stack_[size - 1].sure)
          truncate(size - 1);
        else if (size_t frameset = lowest(size, IGNORES); frameset != npos)
          markUnsure(frameset);
        return;
      }
      if (kind & (TABLE | TABLE_PART | ROW | CELL | TABLE_OTHER))
        if (size_t select = lowest(size, SELECT); select != npos)
          markUnsure(select);  // closes a select in a table
      return;
    }
    if (kind & HEAD)
    {
      if (stack_[size - 1].name == "head" && stack_[size - 1].sure)
        truncate(size - 1);
      else if (size_t head = lowest(size, HEAD); head != npos)
        markUnsure(head);
      return;
    }
    if (kind & (TABLE | TABLE_PART | ROW | CELL | TABLE_OTHER))
    {
      f = scan(
        size, named, [](const Open &o) { return (o.kind & (TABLE | TEMPLATE)) || o.name == "html"; }, at);
      if (f == Found::Yes && at >= base_)
        truncate(at);
      else if (f == Found::Yes)
        return;  // the context's own table: the parser ignores its end tag
      else if (f == Found::Unknown || !(kind & (TABLE | CELL)))
      {
        // The parser may close a part it made up itself (a row or a table body).
        size_t table = lowest(size, TABLE);
        if (table != npos)
          markUnsure(f == Found::Unknown ? table : std::min(size, table + 1));
      }
      return;
    }
    if (kind & HEADING)
      f = scan(
        size, [](const Open &o) { return (o.kind & HEADING) && o.ns != Ns::Foreign; },
        [](const Open &o) { return (o.kind & SCOPE) != 0; }, at);
    else if (scoped_end_tag(name))
      f = scan(
        size, named,
        [&](const Open &o) {
          return (o.kind & (SCOPE | IGNORES)) || (name == "p" && (o.kind & BUTTON)) ||
                 (name == "li" && (o.kind & LIST));
        },
        at);
    else
    {
      if (is_formatting(name))
        for (size_t i = afe_.size(); i-- > 0;)
          if (afe_[i].name == name)
          {
            size_t open = afe_[i].open;
            if (afe_[i].maybeGone)
            {
              // The parser ignores the end tag when the element left its list, and closes it
              // when it did not.
              markUnsure(open == npos ? std::min(size, afe_[i].closedAt) : open);
              return;
            }
            if (open == npos)
            {
              // The parser may have opened it again inside what opened since.
              markUnsure(std::min(size, afe_[i].closedAt));
              removeFormatting(i);
              return;
            }
            bool moves = !stack_[open].sure;
            for (size_t k = open + 1; k < size; ++k)
              moves |= (stack_[k].kind & SPECIAL) != 0;
            if (moves)
            {
              markUnsure(open);  // the parser moves elements around here
              return;
            }
            removeFormatting(i);
            truncate(open);
            return;
          }
      // Any other end tag: closes the nearest element of its name unless a special one is nearer.
      f = scan(
        size, named, [](const Open &o) { return (o.kind & SPECIAL) != 0; }, at);
    }
    if (f == Found::Yes && at >= base_)
      truncate(at);
    else if (f == Found::Unknown)
    {
      size_t low = npos;
      for (size_t i = 0; i < size && low == npos; ++i)
        if ((kind & HEADING) ? (stack_[i].kind & HEADING) : stack_[i].tag == tag)
          low = i;
      if (low != npos)
        markUnsure(low);
    }
  }
};
}  // namespace

std::string limit_html_depth(std::string_view html, const HtmlDepthLimits &limits, std::string_view context)
{
  if (context == "plaintext" || holds_raw_text(context))
    return std::string(html);
  return Limiter(html, limits, context).run();
}
