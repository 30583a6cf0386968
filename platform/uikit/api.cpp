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
// Guards `created`. CreateElement appends to the list under this lock, and sweepCreated swaps the
// whole list out under it, so no element tree is destroyed while the lock is held.
std::mutex createdLock;
std::vector<Element *> created;  // elements made by SciterCreateElement, not yet placed

// Frees created elements that were neither placed in a page nor referenced.
void sweepCreated(bool all)
{
  // The list is taken whole under the lock and worked on outside it. Elements that must wait for a
  // later sweep are pushed back one at a time.
  std::vector<Element *> list;
  {
    std::lock_guard<std::mutex> lock(createdLock);
    list.swap(created);
  }
  for (Element *e : list)
    if (isLive(e))
    {
      // An element with no parent and no references is freed with its subtree. A placed element
      // simply leaves the list. An unplaced element that is still referenced goes back on the list
      // only when `all` is false; with `all` true it is dropped from the list without being freed.
      // Elements that are no longer live are dropped too.
      if (!e->parent && e->refs == 0)
        destroyTree(e);
      else if (!all && !e->parent)
      {
        std::lock_guard<std::mutex> lock(createdLock);
        created.push_back(e);
      }
    }
}

// Walks the parent chain starting at `e` itself, so it also answers true when `e == scope`.
// Callers that want strict descendants test `e != scope` as well.
bool isInside(const Element *e, const Element *scope)
{
  for (const Element *n = e; n; n = n->parent)
    if (n == scope)
      return true;
  return false;
}

// The one handle check of the table. A handle counts only while it names a live element
// or window; null, freed and foreign handles are refused without being followed. `checked`
// runs an entry's body on the live object, or answers the entry's failure value and runs
// nothing.
Element *live(HELEMENT he) { return toElement(he); }
Window *live(HWINDOW hwnd) { return toWindow(hwnd); }

template <class Result, class Handle, class Body>
Result checked(Handle handle, Result failure, Body body)
{
  auto *object = live(handle);
  // The body's answer is converted to `Result`, and `failure` is returned without the body ever
  // running.
  return object ? Result(body(object)) : failure;
}

// For an entry that answers nothing.
template <class Handle, class Body>
void checked(Handle handle, Body body)
{
  if (auto *object = live(handle))
    body(object);
}

// Element operations refuse a dead element with UIKIT_INVALID_HANDLE, window operations a
// dead window with UIKIT_INVALID_HWND.
template <class Body>
int32_t withElement(HELEMENT he, Body body)
{
  return checked<int32_t>(he, UIKIT_INVALID_HANDLE, body);
}

template <class Body>
int32_t withWindow(HWINDOW hwnd, Body body)
{
  return checked<int32_t>(hwnd, UIKIT_INVALID_HWND, body);
}

// An entry that hands out one pointer: a null `out` is UIKIT_INVALID_PARAMETER before the
// handle is looked at, and `*out` is null unless the call succeeds.
template <class Handle, class Out, class Body>
int32_t handOut(Handle handle, Out **out, int32_t failure, Body body)
{
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  // The body's pointer is stored as it is, so a body that yields null still answers UIKIT_OK with
  // `*out` null.
  return checked<int32_t>(handle, failure, [&](auto *object) {
    *out = body(object);
    return UIKIT_OK;
  });
}

// Answers 1 when the data was handed on. It answers 0 for a dead window, a null `uri`, or null
// `data` with a nonzero length.
int32_t DataReady(HWINDOW hwnd, const char16_t *uri, const uint8_t *data, uint32_t length)
{
  return checked<int32_t>(hwnd, 0, [&](Window *w) {
    if (!uri || (!data && length))
      return 0;
    // The URI is measured up to its terminator and converted to UTF-8. The bytes are copied into a
    // string, so the caller's buffer is not kept.
    dataReady(w, utf16To8(uri, utf16Length(uri)), std::string(reinterpret_cast<const char *>(data), length));
    return 1;
  });
}

// The trailing URI parameter is ignored. Null `html` is accepted only with size 0.
int32_t LoadHtml(HWINDOW hwnd, const uint8_t *html, uint32_t size, const char16_t *)
{
  return checked<int32_t>(hwnd, 0, [&](Window *w) {
    if (!html && size)
      return 0;
    return loadPage(w, std::string_view(reinterpret_cast<const char *>(html), size)) ? 1 : 0;
  });
}

// A dead window is ignored silently. A null `cb` is stored like any other, and the callback and
// its parameter are always replaced together.
void SetCallback(HWINDOW hwnd, UiKitHostCallback cb, void *param)
{
  checked(hwnd, [&](Window *w) {
    w->callback = cb;
    w->callbackParam = param;
  });
}

uint32_t GetMinWidth(HWINDOW hwnd)
{
  return checked<uint32_t>(hwnd, 0, [](Window *w) { return pageLayout(w).minWidth(); });
}

// The width asked for and the height found are recorded as the fitted size. Both are clamped to
// INT32_MAX before the signed conversion, so a width of 0xFFFFFFFF is recorded as 2147483647
// rather than wrapping negative.
uint32_t GetMinHeight(HWINDOW hwnd, uint32_t width)
{
  return checked<uint32_t>(hwnd, 0, [&](Window *w) {
    uint32_t height = pageLayout(w).minHeight(width);
    noteFittedSize(w, int32_t(std::min<uint32_t>(width, INT32_MAX)), int32_t(std::min<uint32_t>(height, INT32_MAX)));
    return height;
  });
}

// Only `flags` and `frame` are used; the last three parameters are ignored.
HWINDOW CreateWindow(uint32_t flags, const UiKitRect *frame, void *, void *, HWINDOW)
{
  return toHandle(createWindow(flags, frame));
}

// Pair each UseElement with one UnuseElement. sweepCreated frees an unplaced created element only
// while its `refs` is zero.
int32_t UseElement(HELEMENT he)
{
  return withElement(he, [](Element *e) {
    addRef(e);
    return UIKIT_OK;
  });
}

int32_t UnuseElement(HELEMENT he)
{
  return withElement(he, [](Element *e) {
    release(e);
    return UIKIT_OK;
  });
}

int32_t GetRootElement(HWINDOW hwnd, HELEMENT *out)
{
  return handOut(hwnd, out, UIKIT_INVALID_HWND, [](Window *w) { return toHandle(w->root); });
}

// The handle is checked before `count`, so a dead handle with a null `count` answers
// UIKIT_INVALID_HANDLE. handOut entries test the pointer first. Only element children are counted.
int32_t GetChildrenCount(HELEMENT he, uint32_t *count)
{
  return withElement(he, [&](Element *e) {
    if (!count)
      return UIKIT_INVALID_PARAMETER;
    *count = uint32_t(e->elementChildCount());
    return UIKIT_OK;
  });
}

int32_t GetNthChild(HELEMENT he, uint32_t n, HELEMENT *out)
{
  return handOut(he, out, UIKIT_INVALID_HANDLE, [&](Element *e) { return toHandle(e->elementChild(n)); });
}

int32_t GetParentElement(HELEMENT he, HELEMENT *out)
{
  return handOut(he, out, UIKIT_INVALID_HANDLE, [](Element *e) { return toHandle(e->parent); });
}

// Edit-like controls keep the text as their value and leave their children untouched. Other
// elements lose all their children and gain one text node, or none when the text is empty.
int32_t SetElementText(HELEMENT he, const char16_t *text, uint32_t length)
{
  return withElement(he, [&](Element *e) {
    if (!text && length)
      return UIKIT_INVALID_PARAMETER;
    std::string utf8 = utf16To8(text, length);
    uint32_t type = controlType(e);
    if (type == UIKIT_CTL_EDIT || type == UIKIT_CTL_PASSWORD || type == UIKIT_CTL_TEXTAREA ||
        type == UIKIT_CTL_HIDDEN)
    {
      setEditText(e, std::move(utf8));
      return UIKIT_OK;
    }
    // Keeps the element alive while its children are cleared and the new text is inserted.
    ElementRef pin(e);
    clearChildren(e);
    if (!utf8.empty())
      insertChild(e, newText(std::move(utf8)), 0);
    if (e->window)
    {
      e->window->markDirty();
      // A style element's text also goes to pageChanged, beyond the plain dirty mark.
      if (e->tag == "style")
        pageChanged(e->window, e);
    }
    return UIKIT_OK;
  });
}

// A missing attribute answers UIKIT_OK_NOT_HANDLED without calling `rcv`. The UTF-16 buffer is
// local, so the receiver must copy it during the call.
int32_t GetAttributeByNameCB(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *param)
{
  return withElement(he, [&](Element *e) {
    if (!name || !rcv)
      return UIKIT_INVALID_PARAMETER;
    const std::string *v = e->attr(name);
    if (!v)
      return UIKIT_OK_NOT_HANDLED;
    std::u16string text = utf8To16(*v);
    rcv(text.c_str(), uint32_t(text.size()), param);
    return UIKIT_OK;
  });
}

// A null `value` removes the attribute. An empty name is refused before anything changes.
int32_t SetAttributeByName(HELEMENT he, const char *name, const char16_t *value)
{
  return withElement(he, [&](Element *e) {
    if (!name || !*name)
      return UIKIT_INVALID_PARAMETER;
    if (value)
      e->setAttr(name, utf16To8(value, utf16Length(value)));
    else
      e->removeAttr(name);
    if (Window *w = e->window)
    {
      w->markDirty();
      // The name is lowercased only for this test; the attribute was stored under the name as
      // given.
      std::string n = asciiLower(name);
      if ((n == "src" && e->tag == "img") || ((n == "href" || n == "rel") && e->tag == "link"))
        pageChanged(w, e);
      else
        refreshBehaviors(w);  // a new id or class may name a behaviour
    }
    return UIKIT_OK;
  });
}

// The pointer aims into the element's own tag string, so it is valid only while the element lives.
int32_t GetElementType(HELEMENT he, const char **out)
{
  return handOut(he, out, UIKIT_INVALID_HANDLE, [](Element *e) { return e->tag.c_str(); });
}

// An empty computed value calls no receiver yet still answers UIKIT_OK. Callers cannot tell
// "empty" from "not set".
int32_t GetStyleAttributeCB(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *param)
{
  return withElement(he, [&](Element *e) {
    if (!name || !rcv)
      return UIKIT_INVALID_PARAMETER;
    std::string v = computedStyle(e->window, e, name);
    if (!v.empty())
    {
      std::u16string text = utf8To16(v);
      rcv(text.c_str(), uint32_t(text.size()), param);
    }
    return UIKIT_OK;
  });
}

int32_t SetStyleAttribute(HELEMENT he, const char *name, const char16_t *value)
{
  return withElement(he, [&](Element *e) {
    if (!name || !*name)
      return UIKIT_INVALID_PARAMETER;
    // A null `value` is passed as an empty string, which setRuntimeStyle treats as removing the
    // runtime entry.
    setRuntimeStyle(e, name, value ? utf16To8(value, utf16Length(value)) : std::string());
    return UIKIT_OK;
  });
}

// The flags argument is ignored. An element outside a window is accepted and nothing happens.
int32_t UpdateElement(HELEMENT he, int32_t)
{
  return withElement(he, [](Element *e) {
    if (e->window)
      e->window->markDirty();
    return UIKIT_OK;
  });
}

int32_t SelectElements(HELEMENT he, const char *css, UiKitElementCallback cb, void *param)
{
  return withElement(he, [&](Element *scope) {
    if (!css || !cb)
      return UIKIT_INVALID_PARAMETER;
    // A selector that does not parse answers UIKIT_INVALID_PARAMETER before any callback runs.
    std::optional<SelectorList> list = parseSelectorList(css);
    if (!list)
      return UIKIT_INVALID_PARAMETER;
    ElementRef pinScope(scope);
    std::vector<Element *> byId;
    // When the id index can answer, `byId` holds the candidates, and every one is pinned before
    // the first callback. That way a callback cannot free one that is still to be visited. Each
    // candidate is then checked as a strict descendant and as a match.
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
    // Otherwise the walk is in document order within `scope`. It starts after `scope`, so the
    // scope itself is never reported.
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
      // The next node is found from `n` after the callback, so changes the callback made inside
      // `n`'s subtree are walked as they now stand.
      n = nextInOrder(n, scope);
    }
    return UIKIT_OK;
  });
}

int32_t SetElementHtml(HELEMENT he, const uint8_t *html, uint32_t length, uint32_t where)
{
  return withElement(he, [&](Element *e) {
    if (!html && length)
      return UIKIT_INVALID_PARAMETER;
    // For the root, every `where` from UIKIT_SOH_REPLACE upward is refused. A failed insertHtml
    // also answers UIKIT_INVALID_PARAMETER.
    if (e->isRoot && where >= UIKIT_SOH_REPLACE)
      return UIKIT_INVALID_PARAMETER;
    return insertHtml(e, std::string_view(reinterpret_cast<const char *>(html), length), where)
             ? UIKIT_OK
             : UIKIT_INVALID_PARAMETER;
  });
}

int32_t GetElementState(HELEMENT he, uint32_t *out)
{
  return withElement(he, [&](Element *e) {
    if (!out)
      return UIKIT_INVALID_PARAMETER;
    *out = e->state;
    return UIKIT_OK;
  });
}

// The last argument is ignored; the bits in `set` and `clear` go straight to changeState.
int32_t SetElementState(HELEMENT he, uint32_t set, uint32_t clear, int32_t)
{
  return withElement(he, [&](Element *e) {
    changeState(e, set, clear);
    return UIKIT_OK;
  });
}

int32_t CreateElement(const char *tag, const char16_t *text, HELEMENT *out)
{
  if (!out)
    return UIKIT_INVALID_PARAMETER;
  *out = nullptr;
  if (!tag || !*tag)
    return UIKIT_INVALID_PARAMETER;
  // Every call first frees earlier created elements that are still unplaced and unreferenced. The
  // host must place or reference a new element before its next CreateElement, or lose it.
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

// A dead `he` or a dead `parentHandle` both answer UIKIT_INVALID_HANDLE. The root cannot move, and
// an element cannot go into its own subtree, since isInside also matches `parent == e`.
int32_t InsertElement(HELEMENT he, HELEMENT parentHandle, uint32_t index)
{
  return withElement(he, [&](Element *e) {
    return withElement(parentHandle, [&](Element *parent) {
      if (e->isRoot || isInside(parent, e))
        return UIKIT_INVALID_PARAMETER;
      ElementRef pin(e);
      // Detaching comes first. If `e` was already a child of `parent`, the index is counted
      // without it.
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
    });
  });
}

int32_t DetachElement(HELEMENT he)
{
  return withElement(he, [](Element *e) {
    if (e->isRoot)
      return UIKIT_INVALID_PARAMETER;
    ElementRef pin(e);
    detach(e);
    return UIKIT_OK;
  });
}

// An element not in a window answers UIKIT_PASSIVE_HANDLE and no timer is set.
int32_t SetTimer(HELEMENT he, uint32_t ms, uintptr_t id)
{
  return withElement(he, [&](Element *e) {
    if (!e->window)
      return UIKIT_PASSIVE_HANDLE;
    setTimer(e, ms, id);
    return UIKIT_OK;
  });
}

int32_t WindowAttachEventHandler(HWINDOW hwnd, UiKitElementEventProc proc, void *tag, uint32_t subscription)
{
  return withWindow(hwnd, [&](Window *w) {
    if (!proc)
      return UIKIT_INVALID_PARAMETER;
    // The pair (proc, tag) names a handler. The same proc with another tag is a separate handler.
    for (auto &h : w->handlers)
      if (h.proc == proc && h.tag == tag)
      {
        h.subscription = subscription;  // attached once, however often it is asked for
        return UIKIT_OK;
      }
    w->handlers.push_back(WindowHandler{proc, tag, subscription});
    return UIKIT_OK;
  });
}

int32_t WindowDetachEventHandler(HWINDOW hwnd, UiKitElementEventProc proc, void *tag)
{
  return withWindow(hwnd, [&](Window *w) {
    // Only the first match is removed. If none matches, the answer is UIKIT_OK_NOT_HANDLED.
    for (auto it = w->handlers.begin(); it != w->handlers.end(); ++it)
      if (it->proc == proc && it->tag == tag)
      {
        w->handlers.erase(it);
        return UIKIT_OK;
      }
    return UIKIT_OK_NOT_HANDLED;
  });
}

int32_t ControlGetType(HELEMENT he, uint32_t *out)
{
  return withElement(he, [&](Element *e) {
    if (!out)
      return UIKIT_INVALID_PARAMETER;
    *out = controlType(e);
    return UIKIT_OK;
  });
}

int32_t GetValue(HELEMENT he, UiKitValue *out)
{
  // The cast gives both branches of the conditional the same type.
  return withElement(he, [&](Element *e) { return out ? getValue(e, out) : int32_t(UIKIT_INVALID_PARAMETER); });
}

int32_t SetValue(HELEMENT he, const UiKitValue *v)
{
  return withElement(he, [&](Element *e) { return v ? setValue(e, v) : int32_t(UIKIT_INVALID_PARAMETER); });
}

UiKitApi makeTable()
{
  // Value-initialised, so any slot not assigned below stays null.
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

// With `all` true, every entry leaves the list; referenced unplaced elements are not freed.
void sweepCreatedElements() { sweepCreated(true); }
}  // namespace uikit

extern "C" __attribute__((visibility("default"))) const UiKitApi *SciterAPI()
{
  // The function-local static is built once on the first call, and every call answers the same
  // pointer.
  static const UiKitApi table = uikit::makeTable();
  return &table;
}
