#include "platform/uikit/pageLayout.h"

#include "platform/uikit/defaultStyle.h"
#include "platform/uikit/layoutContainer.h"
#include "platform/uikit/window.h"

#include <algorithm>
#include <vector>

namespace uikit
{
namespace
{
bool isRawText(const std::string &tag) { return tag == "style" || tag == "script"; }

void escapeInto(std::string &out, const std::string &s, bool attribute)
{
  for (char c : s)
    switch (c)
    {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += attribute ? ">" : "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out.push_back(c);
    }
}

bool isStyleSheetElement(const Element *e)
{
  if (e->tag == "style")
    return true;
  if (e->tag != "link")
    return false;
  const std::string *rel = e->attr("rel");
  return rel && asciiLower(*rel).find("stylesheet") != std::string::npos;
}

// A table cell's span as browsers read it (a non-negative integer after blanks and an optional
// "+"; anything else is 1, and so is a column span of 0), at most the 1000 columns and 65534
// rows they lay out: the layout engine makes room for every column a span asks for.
std::string cellSpan(const std::string &value, bool columns)
{
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' || value[i] == '\f' || value[i] == '\r'))
    ++i;
  if (i < value.size() && value[i] == '+')
    ++i;
  uint32_t n = 0;
  bool digits = false;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, digits = true)
    n = std::min<uint32_t>(n * 10 + uint32_t(value[i] - '0'), 1u << 20);
  if (!digits || (columns && n == 0))
    n = 1;
  return std::to_string(std::min<uint32_t>(n, columns ? 1000 : 65534));
}

class Writer
{
public:
  explicit Writer(const Window *w) : w_(w) { out_.reserve(1 << 16); }

  std::string page()
  {
    out_ += "<!DOCTYPE html>";
    const Element *root = w_->root;
    open(root, "block");
    // Every sheet of the page, in document order, wherever it stands.
    out_ += "<head>";
    for (const Element *n = root; n; n = nextInOrder(n, root))
      if (n->isElement() && isStyleSheetElement(n))
        element(n, nullptr);
    out_ += "</head>";
    for (const Element *c : root->children)
      if (c->isElement() && c->tag != "head")
        element(c, nullptr);
    out_ += "</html>";
    return std::move(out_);
  }

private:
  // The element with everything below it; `display` null: the element's own (the kit's
  // cascade). Elements that do not show are left out, with everything below them.
  void element(const Element *top, const char *display)
  {
    struct Frame
    {
      const Element *e;
      size_t next;
    };
    std::string own = display ? display : displayOf(top);
    if (own == "none" && !isStyleSheetElement(top))
      return;
    open(top, isStyleSheetElement(top) ? nullptr : own.c_str());
    std::vector<Frame> stack{{top, 0}};
    while (!stack.empty())
    {
      Frame &f = stack.back();
      if (f.next == f.e->children.size())
      {
        close(f.e);
        stack.pop_back();
        continue;
      }
      const Element *c = f.e->children[f.next++];
      if (!c->isElement())
      {
        if (isRawText(f.e->tag))
          out_ += c->text;
        else
          escapeInto(out_, c->text, false);
        continue;
      }
      std::string d = displayOf(c);
      if (d == "none")
        continue;
      open(c, d.c_str());
      stack.push_back(Frame{c, 0});
    }
  }

  std::string displayOf(const Element *e) { return computedStyle(w_, e, "display"); }

  void open(const Element *e, const char *display)
  {
    out_ += '<';
    out_ += e->tag;
    std::string style;
    for (auto &a : e->attrs)
    {
      if (a.first == "style")
      {
        style = a.second;
        continue;
      }
      out_ += ' ';
      out_ += a.first;
      out_ += "=\"";
      if ((a.first == "colspan" || a.first == "rowspan") && (e->tag == "td" || e->tag == "th"))
        out_ += cellSpan(a.second, a.first == "colspan");
      else
        escapeInto(out_, a.second, true);
      out_ += '"';
    }
    for (auto &s : e->runtimeStyle)
      style += (style.empty() || style.back() == ';' ? "" : ";") + s.first + ":" + s.second;
    if (display)
      style += std::string(style.empty() || style.back() == ';' ? "" : ";") + "display:" + display + " !important";
    // A container of outside content holds its floats as the live view's clipped box does.
    if (e->attr(UIKIT_OUTSIDE_CONTENT))
      style += std::string(style.empty() || style.back() == ';' ? "" : ";") + "overflow:hidden !important";
    if (!style.empty())
    {
      out_ += " style=\"";
      escapeInto(out_, style, true);
      out_ += '"';
    }
    out_ += '>';
  }

  void close(const Element *e)
  {
    static const char *const voids[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
      "source", "track", "wbr", "param", "keygen"};
    for (const char *v : voids)
      if (e->tag == v)
        return;
    out_ += "</";
    out_ += e->tag;
    out_ += '>';
  }

  const Window *w_;
  std::string out_;
};

// The height of the page's content: from the highest to the lowest margin edge of any box that
// shows (margins that collapse through the page's top or bottom still count), where the
// content of a box with a fixed height or with clipped overflow ends at that box. The root
// keeps the height that the page gives it.
int contentHeight(litehtml::document &doc)
{
  int top = 0, bottom = 0;
  litehtml::element::ptr root = doc.root();
  std::vector<litehtml::element::ptr> stack{root};
  while (!stack.empty())
  {
    litehtml::element::ptr e = stack.back();
    stack.pop_back();
    if (e->get_display() == litehtml::display_none || e->skip())
      continue;
    litehtml::position p = e->get_placement();
    litehtml::css_length cssHeight = e->get_css_height();
    int height = p.height;
    if (e == root && !cssHeight.is_predefined())
      height = doc.cvt_units(cssHeight, e->get_font_size(), 0);
    top = std::min(top, p.y - e->padding_top() - e->border_top() - e->margin_top());
    bottom = std::max(bottom, p.y + height + e->padding_bottom() + e->border_bottom() + e->margin_bottom());
    if (e->get_overflow() != litehtml::overflow_visible || !cssHeight.is_predefined())
      continue;
    for (size_t i = 0, n = e->get_children_count(); i < n; ++i)
      stack.push_back(e->get_child(int(i)));
  }
  return bottom - top;
}
}  // namespace

struct PageLayout::Document
{
  explicit Document(Window *w) : container(w) { context.load_master_stylesheet(defaultLayoutSheet()); }
  litehtml::context context;
  LayoutContainer container;
  litehtml::document::ptr doc;
};

PageLayout::PageLayout(Window *w) : w_(w) {}
PageLayout::~PageLayout() = default;

void PageLayout::ensure()
{
  if (built_ && builtFor_ == w_->changes)
    return;
  int viewW = w_->frame.right - w_->frame.left, viewH = w_->frame.bottom - w_->frame.top;
  doc_.reset();
  doc_ = std::make_unique<Document>(w_);  // image sizes and sheets read afresh
  doc_->container.setViewport(viewW > 0 ? viewW : 800, viewH > 0 ? viewH : 600);
  if (w_->root)
  {
    std::string html = Writer(w_).page();
    doc_->doc = litehtml::document::createFromUTF8(html.c_str(), &doc_->container, &doc_->context);
  }
  built_ = true;
  builtFor_ = w_->changes;
  ++builds_;
  minWidth_ = -1;
  heightWidth_ = -1;
}

uint32_t PageLayout::minWidth()
{
  ensure();
  if (minWidth_ < 0)
  {
    minWidth_ = doc_->doc ? std::max(doc_->doc->render(0), 0) : 0;
    heightWidth_ = -1;  // the last render was at another width
  }
  return uint32_t(minWidth_);
}

uint32_t PageLayout::minHeight(uint32_t width)
{
  ensure();
  int w = int(std::min<uint32_t>(width, 1u << 20));
  if (heightWidth_ != w)
  {
    height_ = 0;
    if (doc_->doc)
    {
      doc_->doc->render(w);
      height_ = uint32_t(std::max(contentHeight(*doc_->doc), 0));
    }
    heightWidth_ = w;
  }
  return height_;
}

PageLayout &pageLayout(Window *w)
{
  if (!w->layout)
    w->layout = std::make_unique<PageLayout>(w);
  return *w->layout;
}
}  // namespace uikit
