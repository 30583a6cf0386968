// The kit's function table and its exported entry "SciterAPI".
#include "platform/uikit/controls.h"
#include "platform/uikit/events.h"
#include "platform/uikit/pageLayout.h"
#include "platform/uikit/selector.h"
#include "platform/uikit/utf.h"
#include "platform/uikit/values.h"
#include "platform/uikit/viewFrame.h"
#include "platform/uikit/window.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

namespace uikit
{
namespace
{
std::mutex createdLock;
std::vector<Element *> created;  // elements made by SciterCreateElement, not yet placed

// Frees created elements that were neither placed in a page nor referenced.
void sweepCreated(bool all)
{
  std::vector<Element *> list;
  {
    std::lock_guard<std::mutex> lock(createdLock);
    list.swap(created);
  }
  for (Element *e : list)
    if (isLive(e))
    {
      if (!e->parent && e->refs == 0)
        destroyTree(e);
      else if (!all && !e->parent)
      {
        std::lock_guard<std::mutex> lock(createdLock);
        created.push_back(e);
      }
    }
}

bool isInside(const Element *e, const Element *scope)
{
  for (const Element *n = e; n; n = n->parent)
    if (n == scope)
      return true;
  return false;
}

int32_t DataReady(HWINDOW hwnd, const char16_t *uri, const uint8_t *data, uint32_t length)
{
  Window *w = toWindow(hwnd);
  if (!w || !uri || (!data && length))
    return 0;
  dataReady(w, utf16To8(uri, utf16Length(uri)), std::string(reinterpret_cast<const char *>(data), length));
  return 1;
}

int32_t LoadHtml(HWINDOW hwnd, const uint8_t *html, uint32_t size, const char16_t *)
{
  Window *w = toWindow(hwnd);
  if (!w || (!html && size))
    return 0;
  return loadPage(w, std::string_view(reinterpret_cast<const char *>(html), size)) ? 1 : 0;
}

void SetCallback(HWINDOW hwnd, UiKitHostCallback cb, void *param)
{
  if (Window *w = toWindow(hwnd))
  {
    w->callback = cb;
    w->callbackParam = param;
  }
}

uint32_t GetMinWidth(HWINDOW hwnd)
{
  Window *w = toWindow(hwnd);
  return w ? pageLayout(w).minWidth() : 0;
}

uint32_t GetMinHeight(HWINDOW hwnd, uint32_t width)
{
  Window *w = toWindow(hwnd);
  if (!w)
    return 0;
  uint32_t height = pageLayout(w).minHeight(width);
  noteFittedSize(w, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX)));
  return height;
}

HWINDOW CreateWindow(uint32_t flags, const UiKitRect *frame, void *, void *, HWINDOW)
{
  return toHandle(createWindow(flags, frame));
}

int32_t UseElement(HELEMENT he)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  addRef(e);
  return UIKIT_OK;
}

int32_t UnuseElement(HELEMENT he)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  release(e);
  return UIKIT_OK;
}

int32_t GetRootElement(HWINDOW hwnd, HELEMENT *out)
{
  Window *w = toWindow(hwnd);
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!w)
    return UIKIT_INVALID_HWND;
  *out = toHandle(w->root);
  return UIKIT_OK;
}

int32_t GetChildrenCount(HELEMENT he, uint32_t *count)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!count)
    return UIKIT_INVALID_PARAMETER;
  *count = uint32_t(e->elementChildCount());
  return UIKIT_OK;
}

int32_t GetNthChild(HELEMENT he, uint32_t n, HELEMENT *out)
{
  Element *e = toElement(he);
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!e)
    return UIKIT_INVALID_HANDLE;
  *out = toHandle(e->elementChild(n));
  return UIKIT_OK;
}

int32_t GetParentElement(HELEMENT he, HELEMENT *out)
{
  Element *e = toElement(he);
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!e)
    return UIKIT_INVALID_HANDLE;
  *out = toHandle(e->parent);
  return UIKIT_OK;
}

int32_t SetElementText(HELEMENT he, const char16_t *text, uint32_t length)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!text && length)
    return UIKIT_INVALID_PARAMETER;
  std::string utf8 = utf16To8(text, length);
  uint32_t type = controlType(e);
  if (type == UIKIT_CTL_EDIT || type == UIKIT_CTL_PASSWORD || type == UIKIT_CTL_TEXTAREA || type == UIKIT_CTL_HIDDEN)
  {
    setEditText(e, std::move(utf8));
    return UIKIT_OK;
  }
  ElementRef pin(e);
  clearChildren(e);
  if (!utf8.empty())
    insertChild(e, newText(std::move(utf8)), 0);
  if (e->window)
  {
    e->window->markDirty();
    if (e->tag == "style")
      pageChanged(e->window, e);
  }
  return UIKIT_OK;
}

int32_t GetAttributeByNameCB(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *param)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!name || !rcv)
    return UIKIT_INVALID_PARAMETER;
  const std::string *v = e->attr(name);
  if (!v)
    return UIKIT_OK_NOT_HANDLED;
  std::u16string text = utf8To16(*v);
  rcv(text.c_str(), uint32_t(text.size()), param);
  return UIKIT_OK;
}

int32_t SetAttributeByName(HELEMENT he, const char *name, const char16_t *value)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!name || !*name)
    return UIKIT_INVALID_PARAMETER;
  if (value)
    e->setAttr(name, utf16To8(value, utf16Length(value)));
  else
    e->removeAttr(name);
  if (Window *w = e->window)
  {
    w->markDirty();
    std::string n = asciiLower(name);
    if ((n == "src" && e->tag == "img") || ((n == "href" || n == "rel") && e->tag == "link"))
      pageChanged(w, e);
    else
      refreshBehaviors(w);  // a new id or class may name a behaviour
  }
  return UIKIT_OK;
}

int32_t GetElementType(HELEMENT he, const char **out)
{
  Element *e = toElement(he);
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!e)
    return UIKIT_INVALID_HANDLE;
  *out = e->tag.c_str();
  return UIKIT_OK;
}

int32_t GetStyleAttributeCB(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *param)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!name || !rcv)
    return UIKIT_INVALID_PARAMETER;
  std::string v = computedStyle(e->window, e, name);
  if (!v.empty())
  {
    std::u16string text = utf8To16(v);
    rcv(text.c_str(), uint32_t(text.size()), param);
  }
  return UIKIT_OK;
}

int32_t SetStyleAttribute(HELEMENT he, const char *name, const char16_t *value)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!name || !*name)
    return UIKIT_INVALID_PARAMETER;
  setRuntimeStyle(e, name, value ? utf16To8(value, utf16Length(value)) : std::string());
  return UIKIT_OK;
}

int32_t UpdateElement(HELEMENT he, int32_t)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (e->window)
    e->window->markDirty();
  return UIKIT_OK;
}

int32_t SelectElements(HELEMENT he, const char *css, UiKitElementCallback cb, void *param)
{
  Element *scope = toElement(he);
  if (!scope)
    return UIKIT_INVALID_HANDLE;
  if (!css || !cb)
    return UIKIT_INVALID_PARAMETER;
  std::optional<SelectorList> list = parseSelectorList(css);
  if (!list)
    return UIKIT_INVALID_PARAMETER;
  ElementRef pinScope(scope);
  std::vector<Element *> byId;
  if (selectThroughIdIndex(scope->window, scope, *list, false, byId))
  {
    std::vector<std::unique_ptr<ElementRef>> pins;
    for (Element *e : byId)
      pins.push_back(std::make_unique<ElementRef>(e));
    for (Element *e : byId)
      if (e != scope && isInside(e, scope) && matchesAny(e, *list) && cb(toHandle(e), param))
        break;
    return UIKIT_OK;
  }
  for (Element *n = nextInOrder(scope, scope); n;)
  {
    if (n->isElement() && matchesAny(n, *list))
    {
      ElementRef pin(n);
      if (cb(toHandle(n), param))
        break;
      if (!isInside(n, scope) || n == scope)
        break;  // the callback moved the element out of the searched part
    }
    n = nextInOrder(n, scope);
  }
  return UIKIT_OK;
}

int32_t SetElementHtml(HELEMENT he, const uint8_t *html, uint32_t length, uint32_t where)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!html && length)
    return UIKIT_INVALID_PARAMETER;
  if (e->isRoot && where >= UIKIT_SOH_REPLACE)
    return UIKIT_INVALID_PARAMETER;
  return insertHtml(e, std::string_view(reinterpret_cast<const char *>(html), length), where) ? UIKIT_OK
                                                                                              : UIKIT_INVALID_PARAMETER;
}

int32_t GetElementState(HELEMENT he, uint32_t *out)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = e->state;
  return UIKIT_OK;
}

int32_t SetElementState(HELEMENT he, uint32_t set, uint32_t clear, int32_t)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  changeState(e, set, clear);
  return UIKIT_OK;
}

int32_t CreateElement(const char *tag, const char16_t *text, HELEMENT *out)
{
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!tag || !*tag)
    return UIKIT_INVALID_PARAMETER;
  sweepCreated(false);
  Element *e = newElement(tag);
  if (text && *text)
    insertChild(e, newText(utf16To8(text, utf16Length(text))), 0);
  {
    std::lock_guard<std::mutex> lock(createdLock);
    created.push_back(e);
  }
  *out = toHandle(e);
  return UIKIT_OK;
}

int32_t InsertElement(HELEMENT he, HELEMENT parentHandle, uint32_t index)
{
  Element *e = toElement(he);
  Element *parent = toElement(parentHandle);
  if (!e || !parent)
    return UIKIT_INVALID_HANDLE;
  if (e->isRoot || isInside(parent, e))
    return UIKIT_INVALID_PARAMETER;
  ElementRef pin(e);
  detach(e);
  // The index counts element children; text nodes before that element stay before it.
  size_t at = parent->children.size();
  size_t seen = 0;
  for (size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i]->isElement() && seen++ == index)
    {
      at = i;
      break;
    }
  insertChild(parent, e, at);
  if (e->window)
    pageChanged(e->window, e);
  return UIKIT_OK;
}

int32_t DetachElement(HELEMENT he)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (e->isRoot)
    return UIKIT_INVALID_PARAMETER;
  ElementRef pin(e);
  detach(e);
  return UIKIT_OK;
}

int32_t SetTimer(HELEMENT he, uint32_t ms, uintptr_t id)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!e->window)
    return UIKIT_PASSIVE_HANDLE;
  setTimer(e, ms, id);
  return UIKIT_OK;
}

int32_t WindowAttachEventHandler(HWINDOW hwnd, UiKitElementEventProc proc, void *tag, uint32_t subscription)
{
  Window *w = toWindow(hwnd);
  if (!w)
    return UIKIT_INVALID_HWND;
  if (!proc)
    return UIKIT_INVALID_PARAMETER;
  for (auto &h : w->handlers)
    if (h.proc == proc && h.tag == tag)
    {
      h.subscription = subscription;  // attached once, however often it is asked for
      return UIKIT_OK;
    }
  w->handlers.push_back(WindowHandler{proc, tag, subscription});
  return UIKIT_OK;
}

int32_t WindowDetachEventHandler(HWINDOW hwnd, UiKitElementEventProc proc, void *tag)
{
  Window *w = toWindow(hwnd);
  if (!w)
    return UIKIT_INVALID_HWND;
  for (auto it = w->handlers.begin(); it != w->handlers.end(); ++it)
    if (it->proc == proc && it->tag == tag)
    {
      w->handlers.erase(it);
      return UIKIT_OK;
    }
  return UIKIT_OK_NOT_HANDLED;
}

int32_t ControlGetType(HELEMENT he, uint32_t *out)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = controlType(e);
  return UIKIT_OK;
}

int32_t GetValue(HELEMENT he, UiKitValue *out)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  return getValue(e, out);
}

int32_t SetValue(HELEMENT he, const UiKitValue *v)
{
  Element *e = toElement(he);
  if (!e)
    return UIKIT_INVALID_HANDLE;
  if (!v)
    return UIKIT_INVALID_PARAMETER;
  return setValue(e, v);
}

UiKitApi makeTable()
{
  UiKitApi t{};
  t.version = UIKIT_API_VERSION;
  t.SciterDataReady = DataReady;
  t.SciterLoadHtml = LoadHtml;
  t.SciterSetCallback = SetCallback;
  t.SciterGetMinWidth = GetMinWidth;
  t.SciterGetMinHeight = GetMinHeight;
  t.SciterCreateWindow = CreateWindow;
  t.Sciter_UseElement = UseElement;
  t.Sciter_UnuseElement = UnuseElement;
  t.SciterGetRootElement = GetRootElement;
  t.SciterGetChildrenCount = GetChildrenCount;
  t.SciterGetNthChild = GetNthChild;
  t.SciterGetParentElement = GetParentElement;
  t.SciterSetElementText = SetElementText;
  t.SciterGetAttributeByNameCB = GetAttributeByNameCB;
  t.SciterSetAttributeByName = SetAttributeByName;
  t.SciterGetElementType = GetElementType;
  t.SciterGetStyleAttributeCB = GetStyleAttributeCB;
  t.SciterSetStyleAttribute = SetStyleAttribute;
  t.SciterUpdateElement = UpdateElement;
  t.SciterSelectElements = SelectElements;
  t.SciterSetElementHtml = SetElementHtml;
  t.SciterGetElementState = GetElementState;
  t.SciterSetElementState = SetElementState;
  t.SciterCreateElement = CreateElement;
  t.SciterInsertElement = InsertElement;
  t.SciterDetachElement = DetachElement;
  t.SciterSetTimer = SetTimer;
  t.SciterWindowAttachEventHandler = WindowAttachEventHandler;
  t.SciterWindowDetachEventHandler = WindowDetachEventHandler;
  t.SciterControlGetType = ControlGetType;
  t.SciterGetValue = GetValue;
  t.SciterSetValue = SetValue;
  t.ValueInit = valueInit;
  t.ValueClear = valueClear;
  t.ValueStringData = valueStringData;
  t.ValueStringDataSet = valueStringDataSet;
  t.ValueIntData = valueIntData;
  t.ValueIntDataSet = valueIntDataSet;
  t.ValueFloatData = valueFloatData;
  t.ValueFloatDataSet = valueFloatDataSet;
  return t;
}
}  // namespace

void sweepCreatedElements() { sweepCreated(true); }
}  // namespace uikit

extern "C" __attribute__((visibility("default"))) const UiKitApi *SciterAPI()
{
  static const UiKitApi table = uikit::makeTable();
  return &table;
}
