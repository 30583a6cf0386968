/*
 * Creates, links and frees the kit's nodes and keeps a registry of every live one. newElement and
 * newText give each node a fresh uid and register it; isLive checks a handle against the registry,
 * and destroyTree removes nodes before deleting them. insertChild, detach and clearChildren keep
 * parent, indexInParent and each node's window consistent, moving nodes in and out of that
 * window's id index through setWindowOfTree and marking the window dirty. A node is freed only
 * through destroyTree, and collectIfUnowned calls it once a node has no parent, no references and
 * is no root. Descendants the host still references survive as detached nodes.
 */
#include "platform/uikit/element.h"

#include "platform/uikit/window.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

namespace uikit
{
namespace
{
// Guards both the registry and nextUid; registerNode holds it while assigning the uid.
std::mutex registryLock;
std::unordered_set<const void *> &registry()
{
  static auto *live = new std::unordered_set<const void *>();  // outlives every static page
  return *live;
}
// Starts at 1, so the field's default of 0 never names a registered node.
uint64_t nextUid = 1;

void registerNode(Element *e)
{
  std::lock_guard<std::mutex> lock(registryLock);
  e->uid = nextUid++;
  registry().insert(e);
}
}  // namespace

// Only A to Z are folded; every other byte, including those of UTF-8 sequences, is copied
// unchanged.
std::string asciiLower(std::string_view s)
{
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z')
      c = char(c - 'A' + 'a');
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
  // Folding ASCII never changes length, so unequal sizes can never match.
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
  {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z')
      y = char(y - 'A' + 'a');
    if (x != y)
      return false;
  }
  return true;
}

const std::string *Element::attr(std::string_view name) const
{
  // The first attribute whose name matches ignoring ASCII case is returned; attributes keep their
  // insertion order.
  for (auto &a : attrs)
    if (equalsNoCase(a.first, name))
      return &a.second;
  return nullptr;
}

namespace
{
// An id change moves the element in its page's index.
struct IdChange
{
  Element *e;
  bool active;
  // Active only for an id change on a node that belongs to a window. The node leaves the id index
  // before the change and rejoins after it under whatever id it then has, including after a
  // removal or a failed lookup.
  IdChange(Element *element, std::string_view name) : e(element), active(e->window && equalsNoCase(name, "id"))
  {
    if (active)
      e->window->ids.remove(e);
  }
  ~IdChange()
  {
    if (active && e->window)
      e->window->ids.add(e);
  }
};
}  // namespace

void Element::setAttr(std::string_view name, std::string v)
{
  IdChange change(this, name);
  // An existing attribute keeps its place and gets the new value; a new one is appended with its
  // name in lower case.
  for (auto &a : attrs)
    if (equalsNoCase(a.first, name))
    {
      a.second = std::move(v);
      return;
    }
  attrs.emplace_back(asciiLower(name), std::move(v));
}

bool Element::removeAttr(std::string_view name)
{
  IdChange change(this, name);
  for (auto it = attrs.begin(); it != attrs.end(); ++it)
    if (equalsNoCase(it->first, name))
    {
      attrs.erase(it);
      return true;
    }
  return false;
}

// Splits the class attribute on space, tab, LF, CR and FF, and compares each token exactly and
// case-sensitively. Example: class " a  b" matches "b" but not "B". Because tokens are never
// empty, an empty cls never matches.
bool Element::hasClass(std::string_view cls) const
{
  const std::string *c = attr("class");
  if (!c)
    return false;
  std::string_view list(*c);
  size_t i = 0;
  while (i < list.size())
  {
    while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r' || list[i] == '\f'))
      ++i;
    size_t start = i;
    while (i < list.size() && !(list[i] == ' ' || list[i] == '\t' || list[i] == '\n' || list[i] == '\r' || list[i] == '\f'))
      ++i;
    if (i > start && list.substr(start, i - start) == cls)
      return true;
  }
  return false;
}

std::string Element::textContent() const
{
  // A text node returns its own text; an element joins the text nodes below it in document order.
  if (kind == Kind::Text)
    return text;
  std::string out;
  for (const Element *n = nextInOrder(this, this); n; n = nextInOrder(n, this))
    if (n->kind == Kind::Text)
      out += n->text;
  return out;
}

size_t Element::elementChildCount() const
{
  size_t n = 0;
  for (Element *c : children)
    n += c->isElement();
  return n;
}

Element *Element::elementChild(size_t n) const
{
  for (Element *c : children)
    if (c->isElement() && n-- == 0)
      return c;
  return nullptr;
}

Element *newElement(std::string tag)
{
  auto *e = new Element();
  e->tag = asciiLower(tag);
  registerNode(e);
  return e;
}

Element *newText(std::string text)
{
  auto *e = new Element();
  e->kind = Element::Kind::Text;
  e->text = std::move(text);
  registerNode(e);
  return e;
}

// Null is refused without taking the lock.
bool isLive(const void *handle)
{
  if (!handle)
    return false;
  std::lock_guard<std::mutex> lock(registryLock);
  return registry().count(handle) != 0;
}

void addRef(Element *e) { ++e->refs; }

void release(Element *e)
{
  // refs never goes below zero, and dropping the last reference of a parentless, non-root node
  // frees it.
  if (e->refs > 0)
    --e->refs;
  collectIfUnowned(e);
}

void collectIfUnowned(Element *e)
{
  if (!e->parent && e->refs == 0 && !e->isRoot)
    destroyTree(e);
}

// top's own parent is never touched, so top must already be out of any parent's children list;
// every shown caller passes a parentless node.
void destroyTree(Element *top)
{
  std::vector<Element *> pending{top};
  while (!pending.empty())
  {
    Element *e = pending.back();
    pending.pop_back();
    for (Element *c : e->children)
    {
      // Cleared before the parent is deleted, so a surviving child never points at freed memory.
      c->parent = nullptr;
      if (c->refs == 0)
        pending.push_back(c);
      else
        setWindowOfTree(c, nullptr);  // the host still holds it: it lives on, detached
    }
    // The window forgets the node and the registry drops it before delete, so isLive refuses the
    // stale handle afterwards.
    if (e->window)
      e->window->forgetElement(e);
    {
      std::lock_guard<std::mutex> lock(registryLock);
      registry().erase(e);
    }
    delete e;
  }
}

void setWindowOfTree(Element *e, Window *w)
{
  // Only the top node is compared; a subtree whose top already has w is assumed to share it
  // throughout.
  if (e->window == w)
    return;
  for (Element *n = e; n; n = nextInOrder(n, e))
  {
    // Every node below, text nodes included, leaves its old window's id index (skipped when that
    // index is empty) and joins w's.
    if (n->window && !n->window->ids.empty())
      n->window->ids.remove(n);
    n->window = w;
    if (w)
      w->ids.add(n);
  }
}

void insertChild(Element *parent, Element *child, size_t index)
{
  // An index past the end appends; the new child and each later sibling are renumbered. The child
  // is not unlinked from any former parent here.
  index = std::min(index, parent->children.size());
  parent->children.insert(parent->children.begin() + ptrdiff_t(index), child);
  child->parent = parent;
  for (size_t i = index; i < parent->children.size(); ++i)
    parent->children[i]->indexInParent = i;
  setWindowOfTree(child, parent->window);
  if (parent->window)
    parent->window->markDirty();
}

void detach(Element *child)
{
  Element *parent = child->parent;
  // A parentless node is left as it is; a detached child is never freed here, even with no
  // references.
  if (!parent)
    return;
  size_t index = child->indexInParent;
  parent->children.erase(parent->children.begin() + ptrdiff_t(index));
  for (size_t i = index; i < parent->children.size(); ++i)
    parent->children[i]->indexInParent = i;
  child->parent = nullptr;
  child->indexInParent = 0;
  if (parent->window)
    parent->window->markDirty();
  setWindowOfTree(child, nullptr);
}

void clearChildren(Element *parent)
{
  std::vector<Element *> old;
  // The list is swapped out first, so the parent is already empty while its old children are freed
  // or detached.
  old.swap(parent->children);
  if (parent->window && !old.empty())
    parent->window->markDirty();
  for (Element *c : old)
  {
    c->parent = nullptr;
    c->indexInParent = 0;
    if (c->refs == 0)
      destroyTree(c);
    else
      setWindowOfTree(c, nullptr);
  }
}

// Pre-order walk: the first child, else the next sibling, else the next sibling of the nearest
// ancestor below scope. Example: scope A with children B (holding C) and D gives A to B, B to C, C
// to D, and D to null. Climbing to a parentless node before reaching scope also ends the walk.
Element *nextInOrder(const Element *e, const Element *scope)
{
  if (!e->children.empty())
    return e->children.front();
  while (e && e != scope)
  {
    Element *p = e->parent;
    if (!p)
      return nullptr;
    if (e->indexInParent + 1 < p->children.size())
      return p->children[e->indexInParent + 1];
    e = p;
  }
  return nullptr;
}
}  // namespace uikit
