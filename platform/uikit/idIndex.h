// The page's elements by id, kept with the page as elements join and leave it and as their
// ids change, so that a selection by id ("#x", "[id='x']", also as the last step of a longer
// selector) answers from the elements with that id instead of walking the whole page.
#pragma once

#include "platform/uikit/selector.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace uikit
{
struct Window;

class IdIndex
{
public:
  void add(Element *e);
  void remove(Element *e);
  // The elements with the id, in the order they joined the index.
  const std::vector<Element *> *find(const std::string &id) const;
  void clear() { byId_.clear(); }
  bool empty() const { return byId_.empty(); }

private:
  std::unordered_map<std::string, std::vector<Element *>> byId_;
};

// The elements below `scope` (and `scope` itself when includeScope) that match `list`, in
// document order, when the list is one selector whose last step names an id. False, with
// nothing found, when the index cannot answer the list (the caller walks the page).
bool selectThroughIdIndex(const Window *w, Element *scope, const SelectorList &list, bool includeScope,
  std::vector<Element *> &out);
}  // namespace uikit
