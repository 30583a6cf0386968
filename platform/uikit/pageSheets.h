// The page's style sheets: <style> elements and linked sheets in document order, the sheets
// they import (by URL, relative to the importing sheet), and the resources their url()
// references name. Every sheet and resource is asked of the host once per page; a sheet that
// arrives later (from any thread, taken in on the kit's thread) applies from then on.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace uikit
{
struct Window;
struct Element;

// Reads the page's sheets again after a change of its <style> or <link> elements (linked
// sheets from the bytes at hand, else they wait for them). Returns the URLs that the sheets
// at hand import or name in url(), for the caller to ask of the host after the page's own.
std::vector<std::string> rebuildSheets(Window *w);
// Bytes of `url` arrived: a linked or imported sheet waiting for them is read, its own imports
// and resources are asked for, and the cascade takes it in. True when a sheet took them.
bool sheetArrived(Window *w, const std::string &url, const std::shared_ptr<const std::string> &bytes);
// Forgets the sheets of the page (a new page is loaded).
void clearSheets(Window *w);
}  // namespace uikit
