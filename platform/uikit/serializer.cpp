/*
 * Turns an element tree into HTML text in two modes: as the page holds it (outerHtml) and as the
 * live view's browser gets it (serializeForView). serialize walks the tree without recursion,
 * using a stack of (element, closing) entries, and openTag writes each start tag. In view mode
 * openTag drops the page's own copies of state-bearing attributes and writes them again from the
 * kit's state, together with merged styles and node ids. viewStyleText and viewResourcePath
 * rewrite style text and resource URLs on the same path.
 */
#include "platform/uikit/serializer.h"

#include "platform/uikit/controls.h"
#include "platform/uikit/viewFrame.h"

#include <cstdio>
#include <optional>

namespace uikit
{
namespace
{
// Void elements get no closing stack entry, so their end tag and any children are never written.
bool isVoid(const std::string &tag)
{
  static const char *const tags[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
    "source", "track", "wbr", "param", "keygen"};
  for (const char *t : tags)
    if (tag == t)
      return true;
  return false;
}

// Text children of these elements are written without entity escaping, because a browser reads
// their content as raw text.
bool isRawText(const std::string &tag) { return tag == "style" || tag == "script"; }

// Quotes stay as they are, since the text is not inside an attribute; "a<b" becomes "a&lt;b".
void escapeText(std::string &out, const std::string &s)
{
  for (char c : s)
    switch (c)
    {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
}

// openTag always puts values inside double quotes, so '"' must be escaped while '>' can stay.
void escapeAttr(std::string &out, const std::string &s)
{
  for (char c : s)
    switch (c)
    {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      default: out.push_back(c);
    }
}

// serialize returns before pushing children, so a dropped element loses its whole subtree.
bool dropForView(const Element *e)
{
  static const char *const tags[] = {"script", "iframe", "object", "embed", "frame", "frameset", "base", "meta"};
  for (const char *t : tags)
    if (e->tag == t)
      return true;
  return false;
}

// False writes the page's markup as held; true writes the browser view.
struct ViewOptions
{
  bool forView = false;
};

// The kit's own attributes ("data-uk" and "data-uk-..."): the view writes those it means.
bool kitAttribute(const std::string &name)
{
  static const std::string own = UIKIT_OWN_ATTRIBUTE;
  // Matches "data-uk" itself or a name that continues with '-': "data-uk-state" matches,
  // "data-ukx" does not.
  return name.compare(0, own.size(), own) == 0 && (name.size() == own.size() || name[own.size()] == '-');
}

// The value the kit holds for a progress bar, a meter or a numeric input, as the browser's
// "value" attribute; none when nothing set one (the page's own attribute stands then).
std::optional<std::string> heldValue(const Element *e)
{
  if (e->tag != "progress" && e->tag != "meter" && controlType(e) != UIKIT_CTL_NUMERIC)
    return std::nullopt;
  const StoredValue &v = e->value;
  char text[32];
  switch (v.type)
  {
    // A bool falls through and prints its integer field, as an int does.
    case UIKIT_T_BOOL:
    case UIKIT_T_INT: std::snprintf(text, sizeof text, "%d", v.i); return std::string(text);
    // "%.17g" keeps enough digits for the text to read back as the same double; 0.5 prints as
    // "0.5".
    case UIKIT_T_FLOAT: std::snprintf(text, sizeof text, "%.17g", v.f); return std::string(text);
    case UIKIT_T_STRING: return v.s;
    default: return std::nullopt;
  }
}

// In page mode the attributes are copied unchanged. In view mode the page's state attributes are
// filtered out first and written again from the element's state afterwards, so each appears at
// most once and shows the current state.
void openTag(std::string &out, const Element *e, const ViewOptions &o)
{
  out += '<';
  out += e->tag;
  std::vector<std::pair<std::string, std::string>> attrs;
  if (!o.forView)
    attrs = e->attrs;
  else
  {
    uint32_t type = controlType(e);
    bool checkable = type == UIKIT_CTL_CHECKBOX || type == UIKIT_CTL_RADIO;
    std::optional<std::string> held = heldValue(e);
    std::string style;
    for (auto &a : e->attrs)
    {
      const std::string &n = a.first;
      // Drops any name longer than two characters that begins with "on", such as "onclick"; a name
      // that is only "on" stays.
      if (n.size() > 2 && n[0] == 'o' && n[1] == 'n')
        continue;  // event attributes name host script functions, not browser code
      if (n == "disabled" || n == "selected" || (checkable && n == "checked") || kitAttribute(n))
        continue;
      // An edit or password gets its value from editText below, and a held value replaces the
      // page's; in other cases, such as a button, the page's value stays.
      if (n == "value" && (type == UIKIT_CTL_EDIT || type == UIKIT_CTL_PASSWORD || held))
        continue;
      // Held back so the runtime style and the outside-content rule can be merged in and written
      // as one attribute.
      if (n == "style")
      {
        style = a.second;
        continue;
      }
      if ((n == "src" && e->tag == "img") || (n == "href" && e->tag == "link"))
      {
        attrs.emplace_back(n, viewResourcePath(a.second));
        continue;
      }
      attrs.push_back(a);
    }
    // Appends each runtime property as "name:value", adding ';' only when needed: "color:red" plus
    // width 5px gives "color:red;width:5px". Coming later, these win over the page's own
    // declarations.
    for (auto &s : e->runtimeStyle)
      style += (style.empty() || style.back() == ';' ? "" : ";") + s.first + ":" + s.second;
    // Outside content draws only inside its container's box, in a stacking context of its own
    // (fixed and absolute boxes inside take the container as their containing block).
    bool outside = e->attr(UIKIT_OUTSIDE_CONTENT) != nullptr;
    if (outside)
      style += std::string(style.empty() || style.back() == ';' ? "" : ";") + "contain:paint !important";
    if (!style.empty())
      attrs.emplace_back("style", style);
    if (checkable && (e->state & UIKIT_STATE_CHECKED))
      attrs.emplace_back("checked", "");
    if (e->state & UIKIT_STATE_DISABLED)
      attrs.emplace_back("disabled", "");
    if (type == UIKIT_CTL_EDIT || type == UIKIT_CTL_PASSWORD)
      attrs.emplace_back("value", editText(const_cast<Element *>(e)));
    if (held)
      attrs.emplace_back("value", *held);
    // Only the nearest select ancestor is asked; an option with no select above it gets no
    // "selected".
    if (e->tag == "option")
      for (const Element *p = e->parent; p; p = p->parent)
        if (p->tag == "select")
        {
          if (selectedOption(const_cast<Element *>(p)) == e)
            attrs.emplace_back("selected", "");
          break;
        }
    // The state bits as a decimal number: CHECKED|DISABLED (0xC0) gives "192".
    if (e->state)
      attrs.emplace_back("data-uk-state", std::to_string(e->state));
    if (e->state & UIKIT_STATE_CURRENT)
      attrs.emplace_back("data-uk-current", "");  // what the kit's ":current" selects
    if (outside)
      attrs.emplace_back(UIKIT_OUTSIDE_CONTENT, "");
    attrs.emplace_back("data-uk", std::to_string(e->uid));
  }
  for (auto &a : attrs)
  {
    out += ' ';
    out += a.first;
    out += "=\"";
    escapeAttr(out, a.second);
    out += '"';
  }
  out += '>';
}

const Element *childTagged(const Element *e, const char *tag)
{
  for (const Element *c : e->children)
    if (c->isElement() && c->tag == tag)
      return c;
  return nullptr;
}

std::string serialize(const Element *top, const ViewOptions &o)
{
  std::string out;
  // A browser keeps only a head and a body below the root: the view moves every other child
  // of the root (the host's focus element, say) to the start of the body, where the browser
  // would put it anyway, but without taking the head's content along with it.
  const Element *body = nullptr;
  std::vector<const Element *> strays;
  // Strays are collected only in view mode when the top is an html element with a body; otherwise
  // body stays null and nothing moves.
  if (o.forView && top->tag == "html" && (body = childTagged(top, "body")))
    for (const Element *c : top->children)
      if (c->isElement() && c->tag != "head" && c->tag != "body")
        strays.push_back(c);
  auto stray = [&](const Element *c) {
    for (const Element *s : strays)
      if (s == c)
        return true;
    return false;
  };
  // (node, closing) pairs: the closing entry writes the end tag after the children.
  std::vector<std::pair<const Element *, bool>> stack{{top, false}};
  while (!stack.empty())
  {
    // The pair is copied before pop_back, so removing the entry leaves e and closing valid.
    auto [e, closing] = stack.back();
    stack.pop_back();
    if (closing)
    {
      out += "</";
      out += e->tag;
      out += '>';
      continue;
    }
    if (!e->isElement())
    {
      const Element *p = e->parent;
      if (p && isRawText(p->tag))
      {
        std::string text = o.forView && p->tag == "style" ? viewStyleText(e->text) : e->text;
        // Each "</" becomes "<\/" so that text such as "</style>" cannot end the raw-text element
        // early; the search resumes past the three inserted characters.
        for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3))
          text.replace(at, 2, "<\\/");
        out += text;
      }
      else
        escapeText(out, e->text);
      continue;
    }
    if (o.forView && dropForView(e))
      continue;
    openTag(out, e, o);
    if (isVoid(e->tag))
      continue;
    // Pushed before the children so that it pops after all of them.
    stack.emplace_back(e, true);
    // In view mode a textarea shows its edit text, not its child nodes; the end tag follows from
    // the closing entry already pushed.
    if (o.forView && e->tag == "textarea")
    {
      escapeText(out, editText(const_cast<Element *>(e)));
      continue;
    }
    // Pushed in reverse so the children pop in document order; strays of the top element are left
    // out here.
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
      if (e != top || !stray(*it))
        stack.emplace_back(*it, false);
    // Pushed last so they pop first, landing at the start of the body in their original order.
    if (e == body)
      for (auto it = strays.rbegin(); it != strays.rend(); ++it)
        stack.emplace_back(*it, false);
  }
  return out;
}
}  // namespace

std::string outerHtml(const Element *e) { return serialize(e, ViewOptions{}); }

std::string serializeForView(Window *w)
{
  // A window with no root gives an empty string, not even a doctype.
  if (!w->root)
    return {};
  return "<!DOCTYPE html>" + viewFrameStyle(w) + serialize(w->root, ViewOptions{true});
}

std::string viewStyleText(std::string css)
{
  static const std::string pseudo = ":current";
  auto identifier = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
      (unsigned char)c >= 0x80;
  };
  // Replaces ":current" only as a whole pseudo-class: "li:current" becomes "li[data-uk-current]",
  // while "::current" and ":current-x" stay. The replacement text does not contain ":current", so
  // the search from at + 1 cannot match it again.
  for (size_t at = css.find(pseudo); at != std::string::npos; at = css.find(pseudo, at + 1))
  {
    size_t end = at + pseudo.size();
    if ((at > 0 && css[at - 1] == ':') || (end < css.size() && identifier(css[end])))
      continue;
    css.replace(at, pseudo.size(), "[data-uk-current]");
  }
  return css;
}

std::string viewResourcePath(const std::string &url)
{
  static const char hex[] = "0123456789ABCDEF";
  std::string out = "r/";
  // Every byte outside letters, digits and "-_.~/:" becomes %XX in upper-case hex: "a b.png" gives
  // "r/a%20b.png". '%' is encoded too, so "a%20" gives "r/a%2520".
  for (unsigned char c : url)
  {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
      c == '.' || c == '~' || c == '/' || c == ':';
    if (plain)
      out.push_back(char(c));
    else
    {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}
}  // namespace uikit
