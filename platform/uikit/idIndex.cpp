/*
 * Keeps, for each id string, a list of the elements that carry it, and answers a single selector
 * whose last compound names an id by filtering that list instead of walking the tree. remove finds
 * the list by the element's current id attribute, so it has to run before that attribute changes.
 * selectThroughIdIndex keeps the candidates that lie inside scope and match the whole selector,
 * then sorts them by their child-index paths to put them back in document order.
 */
#include "platform/uikit/idIndex.h"

#include "platform/uikit/window.h"

#include <algorithm>

namespace uikit
{
namespace
{
// True when scope is e itself or one of its ancestors, found by walking the parent chain up to the
// root.
bool isInside(const Element *e, const Element *scope)
{
  for (const Element *n = e; n; n = n->parent)
    if (n == scope)
      return true;
  return false;
}

// The positions of the element and its ancestors among their parents' children, from the top.
std::vector<size_t> pathOf(const Element *e)
{
  std::vector<size_t> path;
  for (; e && e->parent; e = e->parent)
    path.push_back(e->indexInParent);
  std::reverse(path.begin(), path.end());
  return path;
}

// The id a compound requires, taken from #x or from [id=x], whichever part comes first; null when
// neither appears.
const std::string *idNamedBy(const Compound &c)
{
  for (auto &p : c.parts)
  {
    if (p.kind == SimpleSelector::Kind::Id)
      return &p.name;
    if (p.kind == SimpleSelector::Kind::AttrEquals && p.name == "id")
      return &p.value;
  }
  return nullptr;
}
}  // namespace

void IdIndex::add(Element *e)
{
  if (!e->isElement())
    return;
  if (const std::string *id = e->attr("id"))
    byId_[*id].push_back(e);
}

void IdIndex::remove(Element *e)
{
  if (!e->isElement())
    return;
  const std::string *id = e->attr("id");
  if (!id)
    return;
  auto it = byId_.find(*id);
  if (it == byId_.end())
    return;
  auto &list = it->second;
  // Erase-remove drops every copy of e, so a single remove also undoes an element that was added
  // twice.
  list.erase(std::remove(list.begin(), list.end(), e), list.end());
  if (list.empty())
    byId_.erase(it);
}

const std::vector<Element *> *IdIndex::find(const std::string &id) const
{
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : &it->second;
}

bool selectThroughIdIndex(const Window *w, Element *scope, const SelectorList &list, bool includeScope,
  std::vector<Element *> &out)
{
  // Only a one-selector list whose last compound names an id, with a scope in this window, can be
  // answered; a false return leaves out untouched.
  if (!w || list.size() != 1 || list[0].compounds.empty() || scope->window != w)
    return false;
  const ComplexSelector &sel = list[0];
  const std::string *id = idNamedBy(sel.compounds.back());
  if (!id)
    return false;
  if (const std::vector<Element *> *hits = w->ids.find(*id))
    for (Element *e : *hits)
      if ((includeScope || e != scope) && isInside(e, scope) && matches(e, sel))
        out.push_back(e);
  if (out.size() > 1)
  {
    // Ids should be unique; when they are not, the matches still come in document order.
    std::vector<std::pair<std::vector<size_t>, Element *>> keyed;
    for (Element *e : out)
      keyed.emplace_back(pathOf(e), e);
    // Paths compare lexicographically, so an ancestor sorts before its descendants and siblings
    // sort by index: [0,2] comes before [0,2,1], which comes before [1].
    std::sort(keyed.begin(), keyed.end());
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = keyed[i].second;
  }
  return true;
}
}  // namespace uikit
