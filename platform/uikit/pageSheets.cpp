#include "platform/uikit/pageSheets.h"

#include "platform/uikit/resourceUrl.h"
#include "platform/uikit/window.h"

#include <set>

namespace uikit
{
namespace
{
// Imports nest at most this deep; deeper ones (and cycles) are not followed.
constexpr int kMaxImportDepth = 16;

bool isStyleSheetLink(const Element *e)
{
  if (e->tag != "link")
    return false;
  const std::string *rel = e->attr("rel");
  return rel && asciiLower(*rel).find("stylesheet") != std::string::npos && e->attr("href");
}

void noteBehavior(Window *w, const StyleSheet &sheet)
{
  for (auto &rule : sheet.rules)
    for (auto &d : rule.declarations)
      w->sheetsNameBehavior |= d.name == "behavior";
}

// The sheets `sheet` imports and the resources it names, resolved against `base`; imported
// sheets already at hand are read now, with their own references (up to the depth limit).
void collectReferences(Window *w, const StyleSheet &sheet, const std::string &base, int depth,
  std::vector<std::string> &wanted)
{
  for (auto &ref : sheet.imports)
  {
    std::string url = resolveUrl(base, ref);
    if (!isFetchable(url))
      continue;
    wanted.push_back(url);
    if (depth >= kMaxImportDepth || w->importedSheets.count(url))
      continue;
    ImportedSheet &entry = w->importedSheets[url];
    if (auto bytes = resource(w, url))
    {
      entry.pending = false;
      entry.sheet = parseStyleSheet(*bytes);
      StyleSheet copy = entry.sheet;  // the map may grow below
      collectReferences(w, copy, url, depth + 1, wanted);
    }
  }
  for (auto &ref : sheet.urls)
  {
    std::string url = resolveUrl(base, ref);
    if (isFetchable(url))
      wanted.push_back(url);
  }
}

// A page's sheets take in at most this many imports in all (a sheet may import another more
// than once, and so may that one).
constexpr int kMaxImports = 256;

void expand(Window *w, const StyleSheet &sheet, const std::string &base, int depth, std::set<std::string> &open,
  int &imports)
{
  for (auto &ref : sheet.imports)
  {
    std::string url = resolveUrl(base, ref);
    auto it = w->importedSheets.find(url);
    if (it == w->importedSheets.end() || it->second.pending || depth >= kMaxImportDepth || open.count(url) ||
      ++imports > kMaxImports)
      continue;
    open.insert(url);
    expand(w, it->second.sheet, url, depth + 1, open, imports);
    open.erase(url);
  }
  for (auto &rule : sheet.rules)
    w->cascade.push_back(&rule);
  noteBehavior(w, sheet);
}

// The rules of every sheet in cascade order: each sheet's imports in place of its @import
// rules, then its own rules.
void rebuildCascade(Window *w)
{
  w->cascade.clear();
  w->sheetsNameBehavior = false;
  int imports = 0;
  for (auto &slot : w->sheets)
    if (!slot.pending)
    {
      std::set<std::string> open;
      expand(w, slot.sheet, slot.url, 0, open, imports);
    }
}

void ask(Window *w, const std::vector<std::string> &wanted, Element *initiator)
{
  for (auto &url : wanted)
    if (w->root)
      requestResource(w, url, initiator);
}
}  // namespace

void clearSheets(Window *w)
{
  w->sheets.clear();
  w->importedSheets.clear();
  w->cascade.clear();
  w->sheetsNameBehavior = false;
}

std::vector<std::string> rebuildSheets(Window *w)
{
  std::vector<SheetSlot> sheets;
  std::vector<std::string> wanted;
  for (Element *n = w->root; n; n = nextInOrder(n, w->root))
  {
    if (!n->isElement())
      continue;
    if (n->tag == "style")
    {
      SheetSlot slot;
      slot.sheet = parseStyleSheet(n->textContent());
      sheets.push_back(std::move(slot));
    }
    else if (isStyleSheetLink(n))
    {
      SheetSlot slot;
      slot.url = *n->attr("href");
      if (auto bytes = resource(w, slot.url))
        slot.sheet = parseStyleSheet(*bytes);
      else
        slot.pending = true;
      sheets.push_back(std::move(slot));
    }
  }
  w->sheets = std::move(sheets);
  for (auto &slot : w->sheets)
    if (!slot.pending)
      collectReferences(w, slot.sheet, slot.url, 0, wanted);
  rebuildCascade(w);
  return wanted;
}

bool sheetArrived(Window *w, const std::string &url, const std::shared_ptr<const std::string> &bytes)
{
  std::vector<std::string> wanted;
  bool took = false;
  for (auto &slot : w->sheets)
    if (slot.pending && slot.url == url)
    {
      slot.sheet = parseStyleSheet(*bytes);
      slot.pending = false;
      took = true;
    }
  auto it = w->importedSheets.find(url);
  if (it != w->importedSheets.end() && it->second.pending)
  {
    it->second.sheet = parseStyleSheet(*bytes);
    it->second.pending = false;
    took = true;
  }
  if (!took)
    return false;
  // The new sheet's own references; an import's depth is not known here, so its nesting is
  // bounded by the cascade's walk and by asking each URL once.
  for (auto &slot : w->sheets)
    if (!slot.pending && slot.url == url)
      collectReferences(w, slot.sheet, url, 0, wanted);
  it = w->importedSheets.find(url);
  if (it != w->importedSheets.end())
  {
    StyleSheet copy = it->second.sheet;
    collectReferences(w, copy, url, 1, wanted);
  }
  rebuildCascade(w);
  ask(w, wanted, nullptr);
  return true;
}
}  // namespace uikit
