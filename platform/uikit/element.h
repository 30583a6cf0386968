// A node of the kit's page: an element (tag, attributes, state bits, style properties set at
// run time, a typed value, attached behaviours) or a text node.
//
// Handles given to the host are Element pointers. A parent holds its children; the host may
// hold further references (Sciter_UseElement). A node that has neither a parent nor a
// reference, and is no window's root, is freed. Every live node is in a registry, so a
// stale or foreign handle is refused instead of followed.
#pragma once

#include "platform/uikit/uiKitApi.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace uikit
{
struct Window;

struct Behavior
{
  std::string name;
  UiKitElementEventProc proc = nullptr;
  void *tag = nullptr;
  uint32_t groups = 0;
};

// The typed value an element holds beside what its control kind gives it.
struct StoredValue
{
  uint32_t type = UIKIT_T_UNDEFINED;
  int32_t i = 0;
  double f = 0;
  std::string s;  // UTF-8
};

struct Element
{
  enum class Kind : uint8_t
  {
    Element,
    Text,
  };

  Kind kind = Kind::Element;
  std::string tag;  // lower case
  std::vector<std::pair<std::string, std::string>> attrs;  // names lower case, values UTF-8
  std::string text;  // text nodes only
  Element *parent = nullptr;
  size_t indexInParent = 0;  // among all child nodes
  std::vector<Element *> children;
  uint32_t state = 0;
  std::vector<std::pair<std::string, std::string>> runtimeStyle;  // set by the host
  StoredValue value;
  std::vector<Behavior> behaviors;
  Window *window = nullptr;  // the page the node belongs to, null when detached
  int32_t refs = 0;
  uint64_t uid = 0;  // stable id of the node in the live view
  bool isRoot = false;

  bool isElement() const { return kind == Kind::Element; }
  const std::string *attr(std::string_view name) const;
  void setAttr(std::string_view name, std::string value);
  bool removeAttr(std::string_view name);
  bool hasClass(std::string_view cls) const;
  // The text of every text node below, in document order.
  std::string textContent() const;
  size_t elementChildCount() const;
  Element *elementChild(size_t n) const;
};

// Registry and life of nodes.
Element *newElement(std::string tag);
Element *newText(std::string text);
bool isLive(const void *handle);
inline Element *toElement(HELEMENT he)
{
  auto *e = reinterpret_cast<Element *>(he);
  return isLive(e) && e->isElement() ? e : nullptr;
}
inline HELEMENT toHandle(Element *e) { return reinterpret_cast<HELEMENT>(e); }
void addRef(Element *e);
void release(Element *e);
// Frees the node and every descendant that nobody else holds (no recursion: pages may nest
// deeply). Descendants that the host still holds stay as detached nodes.
void destroyTree(Element *e);
// Frees a node that has no parent, no references and is no root.
void collectIfUnowned(Element *e);

// Tree changes. Both keep indexInParent and the window links up to date.
void insertChild(Element *parent, Element *child, size_t index);
void detach(Element *child);
// Moves every child node out and frees what nobody holds.
void clearChildren(Element *parent);
// Sets the window of a node and everything below it.
void setWindowOfTree(Element *e, Window *w);

// Document order walk below `scope` (scope excluded): the next node after `e`, or null.
Element *nextInOrder(const Element *e, const Element *scope);

// Pins an element for the length of a scope (an event may detach it under our feet).
class ElementRef
{
public:
  explicit ElementRef(Element *e) : e_(e)
  {
    if (e_)
      addRef(e_);
  }
  ~ElementRef()
  {
    if (e_)
      release(e_);
  }
  ElementRef(const ElementRef &) = delete;
  ElementRef &operator=(const ElementRef &) = delete;
  Element *get() const { return e_; }

private:
  Element *e_;
};

// ASCII case folding of names. The kit stands in for an outside library and links none of the
// updater's libraries, so it keeps these rather than use vyplex/base/vyNoCase.h, whose
// vy_equals_no_case is the same comparison.
std::string asciiLower(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
}  // namespace uikit
