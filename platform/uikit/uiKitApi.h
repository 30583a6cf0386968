// The UI kit's C interface: the function table that the kit's exported entry "SciterAPI"
// returns, and the records, codes and callbacks that travel through it.
//
// A host loads the kit at run time (dlopen of the kit library, then dlsym "SciterAPI"), calls
// the entry once and reaches every kit operation through the returned table. Entries are
// 8-byte function pointers counted from the start of the table; entry 0 holds the interface
// version. Slots that this kit does not provide are null.
//
// Threads: every operation runs on the thread that created the window (the kit's thread),
// except SciterDataReady, which any thread may call: an answer from another thread is queued
// and taken in by the kit's thread at its next pump (see uiKitDriver.h).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Opaque handles.
typedef struct UiKitWindowRec *HWINDOW;
typedef struct UiKitElementRec *HELEMENT;

// Result of the element operations (entries 26 to 98).
enum UiKitDomResult : int32_t
{
  UIKIT_OK = 0,
  UIKIT_INVALID_HWND = 1,
  UIKIT_INVALID_HANDLE = 2,
  UIKIT_PASSIVE_HANDLE = 3,  // the element is not part of a window's page
  UIKIT_INVALID_PARAMETER = 4,
  UIKIT_OPERATION_FAILED = 5,
  UIKIT_OK_NOT_HANDLED = -1,
};

// Result of the value operations (entries 122 to 135).
enum UiKitValueResult : uint32_t
{
  UIKIT_VALUE_OK = 0,
  UIKIT_VALUE_BAD_PARAMETER = 1,
  UIKIT_VALUE_INCOMPATIBLE_TYPE = 2,
};

// A kit value: the first 32-bit word is its type. A string value owns its characters until
// ValueClear; a value must be prepared with ValueInit before any other value operation.
typedef struct UiKitValue
{
  uint32_t t;
  uint32_t u;
  uint64_t d;
} UiKitValue;

enum UiKitValueType : uint32_t
{
  UIKIT_T_UNDEFINED = 0,
  UIKIT_T_NULL = 1,
  UIKIT_T_BOOL = 2,
  UIKIT_T_INT = 3,
  UIKIT_T_FLOAT = 4,
  UIKIT_T_STRING = 5,
};

typedef struct UiKitRect
{
  int32_t left, top, right, bottom;
} UiKitRect;

typedef struct UiKitPoint
{
  int32_t x, y;
} UiKitPoint;

// Window flags of SciterCreateWindow.
constexpr uint32_t UIKIT_SW_CHILD = 1;
constexpr uint32_t UIKIT_SW_TITLEBAR = 2;
constexpr uint32_t UIKIT_SW_RESIZEABLE = 4;

// Element state bits.
constexpr uint32_t UIKIT_STATE_LINK = 0x1;
constexpr uint32_t UIKIT_STATE_HOVER = 0x2;
constexpr uint32_t UIKIT_STATE_ACTIVE = 0x4;
constexpr uint32_t UIKIT_STATE_FOCUS = 0x8;
constexpr uint32_t UIKIT_STATE_VISITED = 0x10;
constexpr uint32_t UIKIT_STATE_CURRENT = 0x20;
constexpr uint32_t UIKIT_STATE_CHECKED = 0x40;
constexpr uint32_t UIKIT_STATE_DISABLED = 0x80;
constexpr uint32_t UIKIT_STATE_READONLY = 0x100;

// Attributes named "data-uk" and "data-uk-..." are the kit's own: the live view gives them its
// meanings, and a page's elements never carry them into the view. A host that puts markup
// from outside sources into an element sets UIKIT_OUTSIDE_CONTENT on that element: the kit
// then keeps whatever the content draws inside the element's box: the live view clips it there
// and gives it a stacking context of its own, and layout clips the element's overflow (so that
// it holds its floats as the clipped box does in the browser). A host strips the kit's
// attributes from such markup.
#define UIKIT_OWN_ATTRIBUTE "data-uk"
#define UIKIT_OUTSIDE_CONTENT "data-uk-outside"

// Placement of SciterSetElementHtml.
constexpr uint32_t UIKIT_SIH_REPLACE_CONTENT = 0;
constexpr uint32_t UIKIT_SIH_INSERT_AT_START = 1;
constexpr uint32_t UIKIT_SIH_APPEND_AFTER_LAST = 2;
constexpr uint32_t UIKIT_SOH_REPLACE = 3;
constexpr uint32_t UIKIT_SOH_INSERT_BEFORE = 4;
constexpr uint32_t UIKIT_SOH_INSERT_AFTER = 5;

// Control types of SciterControlGetType.
constexpr uint32_t UIKIT_CTL_NO = 0;  // a plain element
constexpr uint32_t UIKIT_CTL_EDIT = 2;
constexpr uint32_t UIKIT_CTL_NUMERIC = 3;
constexpr uint32_t UIKIT_CTL_BUTTON = 5;
constexpr uint32_t UIKIT_CTL_CHECKBOX = 6;
constexpr uint32_t UIKIT_CTL_RADIO = 7;
constexpr uint32_t UIKIT_CTL_SELECT_SINGLE = 8;
constexpr uint32_t UIKIT_CTL_TEXTAREA = 9;
constexpr uint32_t UIKIT_CTL_PASSWORD = 10;
constexpr uint32_t UIKIT_CTL_HIDDEN = 11;

// ---- Events ---------------------------------------------------------------------------------

// Event groups: the third argument of an event procedure, and the bits of a subscription.
constexpr uint32_t UIKIT_HANDLE_INITIALIZATION = 0x0000;  // prms: UiKitInitializationParams (attach, detach)
constexpr uint32_t UIKIT_HANDLE_MOUSE = 0x0001;           // prms: UiKitMouseParams
constexpr uint32_t UIKIT_HANDLE_KEY = 0x0002;
constexpr uint32_t UIKIT_HANDLE_FOCUS = 0x0004;           // prms: UiKitFocusParams
constexpr uint32_t UIKIT_HANDLE_TIMER = 0x0010;           // prms: UiKitTimerParams
constexpr uint32_t UIKIT_HANDLE_BEHAVIOR_EVENT = 0x0100;  // prms: UiKitBehaviorEventParams
constexpr uint32_t UIKIT_HANDLE_ALL = 0xFFFF;
// Asked once when a behaviour is attached: prms is a uint32_t* that receives the groups.
constexpr uint32_t UIKIT_SUBSCRIPTIONS_REQUEST = 0xFFFFFFFF;

// Flag bits added to an event code: the sinking phase (from the window down to the target)
// and an event that a handler has already handled. A handler that compares codes exactly
// sees neither.
constexpr uint32_t UIKIT_SINKING = 0x8000;
constexpr uint32_t UIKIT_HANDLED = 0x10000;

// Mouse event codes.
constexpr uint32_t UIKIT_MOUSE_ENTER = 0;
constexpr uint32_t UIKIT_MOUSE_LEAVE = 1;
constexpr uint32_t UIKIT_MOUSE_MOVE = 2;
constexpr uint32_t UIKIT_MOUSE_UP = 3;
constexpr uint32_t UIKIT_MOUSE_DOWN = 4;
constexpr uint32_t UIKIT_MOUSE_CLICK = 255;

// Mouse button state.
constexpr uint32_t UIKIT_MAIN_MOUSE_BUTTON = 1;
constexpr uint32_t UIKIT_PROP_MOUSE_BUTTON = 2;
constexpr uint32_t UIKIT_MIDDLE_MOUSE_BUTTON = 4;

// Behaviour event codes.
constexpr uint32_t UIKIT_BUTTON_CLICK = 0;
constexpr uint32_t UIKIT_BUTTON_PRESS = 1;
constexpr uint32_t UIKIT_BUTTON_STATE_CHANGED = 2;
constexpr uint32_t UIKIT_EDIT_VALUE_CHANGING = 3;
constexpr uint32_t UIKIT_EDIT_VALUE_CHANGED = 4;
constexpr uint32_t UIKIT_SELECT_SELECTION_CHANGED = 5;

// Focus event codes.
constexpr uint32_t UIKIT_FOCUS_OUT = 0;
constexpr uint32_t UIKIT_FOCUS_IN = 1;
constexpr uint32_t UIKIT_FOCUS_GOT = 2;
constexpr uint32_t UIKIT_FOCUS_LOST = 3;
constexpr uint32_t UIKIT_FOCUS_REQUEST = 4;
constexpr uint32_t UIKIT_FOCUS_ADVANCE_REQUEST = 5;

// Initialization event codes.
constexpr uint32_t UIKIT_BEHAVIOR_ATTACH = 0;
constexpr uint32_t UIKIT_BEHAVIOR_DETACH = 1;

typedef struct UiKitInitializationParams
{
  uint32_t cmd;
} UiKitInitializationParams;

typedef struct UiKitMouseParams
{
  uint32_t cmd;
  HELEMENT target;
  UiKitPoint pos;       // relative to the target
  UiKitPoint posView;   // relative to the view
  uint32_t buttonState; // UIKIT_MAIN_MOUSE_BUTTON alone for a plain click
  uint32_t altState;    // keyboard modifiers
  uint32_t cursorType;
  uint32_t isOnIcon;
  HELEMENT dragging;
  uint32_t draggingMode;
} UiKitMouseParams;

typedef struct UiKitFocusParams
{
  uint32_t cmd;
  HELEMENT target;
  uint32_t byMouseClick;
  uint32_t cancel;  // a handler sets it to refuse the focus change
} UiKitFocusParams;

typedef struct UiKitTimerParams
{
  uintptr_t timerId;
} UiKitTimerParams;

// heTarget is the element the event is about (the button, check box, edit or select);
// he is the element that caused it (the same control, or the chosen option of a select).
// A window handler is called with he as its element argument.
typedef struct UiKitBehaviorEventParams
{
  uint32_t cmd;
  HELEMENT heTarget;
  HELEMENT he;
  uintptr_t reason;
  UiKitValue data;
} UiKitBehaviorEventParams;

// An event procedure: tag is the handler object given at attachment, he the element the
// event is delivered for, group one of UIKIT_HANDLE_* and prms the group's record.
// Returns non-zero when the event was handled. A timer keeps repeating while some handler
// that receives its tick answers non-zero.
typedef int32_t (*UiKitElementEventProc)(void *tag, HELEMENT he, uint32_t group, void *prms);

// ---- Host callback --------------------------------------------------------------------------

constexpr uint32_t UIKIT_SC_LOAD_DATA = 1;
constexpr uint32_t UIKIT_SC_DATA_LOADED = 2;
constexpr uint32_t UIKIT_SC_ATTACH_BEHAVIOR = 4;

// Results of UIKIT_SC_LOAD_DATA.
constexpr uint32_t UIKIT_LOAD_OK = 0;       // the host answers with SciterDataReady (now or later) or fills outData
constexpr uint32_t UIKIT_LOAD_DISCARD = 1;  // the resource is not loaded
constexpr uint32_t UIKIT_LOAD_DELAYED = 2;  // same as UIKIT_LOAD_OK

typedef struct UiKitNotification
{
  uint32_t code;
  HWINDOW hwnd;
} UiKitNotification;

typedef struct UiKitLoadData
{
  uint32_t code;  // UIKIT_SC_LOAD_DATA
  HWINDOW hwnd;
  const char16_t *uri;        // the URL as the page names it
  const uint8_t *outData;     // the host may fill these instead of calling SciterDataReady
  uint32_t outDataSize;
  uint32_t dataType;
  void *requestId;
  HELEMENT principal;
  HELEMENT initiator;
} UiKitLoadData;

typedef struct UiKitAttachBehavior
{
  uint32_t code;  // UIKIT_SC_ATTACH_BEHAVIOR
  HWINDOW hwnd;
  HELEMENT element;
  const char *behaviorName;
  UiKitElementEventProc elementProc;  // filled by the host
  void *elementTag;                   // filled by the host
} UiKitAttachBehavior;

typedef uint32_t (*UiKitHostCallback)(UiKitNotification *pns, void *callbackParam);

// Receives a text (UTF-16, length in 16-bit units) from a getter.
typedef void (*UiKitTextReceiver)(const char16_t *str, uint32_t length, void *param);

// Called once per element that a selection matches; a non-zero result stops the walk.
typedef int32_t (*UiKitElementCallback)(HELEMENT he, void *param);

// ---- The table ------------------------------------------------------------------------------

#define UIKIT_API_VERSION 0x00040004u

typedef struct UiKitApi
{
  uint32_t version;  // entry 0 (one 8-byte slot)
  void *slot1;
  void *slot2;
  int32_t (*SciterDataReady)(HWINDOW hwnd, const char16_t *uri, const uint8_t *data, uint32_t dataLength);  // 3
  void *slot4;
  void *slot5;
  int32_t (*SciterLoadHtml)(HWINDOW hwnd, const uint8_t *html, uint32_t htmlSize, const char16_t *baseUrl);  // 6
  void (*SciterSetCallback)(HWINDOW hwnd, UiKitHostCallback cb, void *cbParam);                               // 7
  void *slot8;
  void *slot9;
  void *slot10;
  void *slot11;
  void *slot12;
  uint32_t (*SciterGetMinWidth)(HWINDOW hwnd);                   // 13
  uint32_t (*SciterGetMinHeight)(HWINDOW hwnd, uint32_t width);  // 14
  void *slot15;
  void *slot16;
  void *slot17;
  void *slot18;
  void *slot19;
  void *slot20;
  void *slot21;
  void *slot22;
  void *slot23;
  HWINDOW (*SciterCreateWindow)(uint32_t creationFlags, const UiKitRect *frame, void *delegate, void *delegateParam,
    HWINDOW parent);  // 24
  void *slot25;
  int32_t (*Sciter_UseElement)(HELEMENT he);                                  // 26
  int32_t (*Sciter_UnuseElement)(HELEMENT he);                                // 27
  int32_t (*SciterGetRootElement)(HWINDOW hwnd, HELEMENT *outRoot);           // 28
  void *slot29;
  void *slot30;
  int32_t (*SciterGetChildrenCount)(HELEMENT he, uint32_t *count);            // 31
  int32_t (*SciterGetNthChild)(HELEMENT he, uint32_t n, HELEMENT *outChild);  // 32
  int32_t (*SciterGetParentElement)(HELEMENT he, HELEMENT *outParent);        // 33
  void *slot34;
  void *slot35;
  int32_t (*SciterSetElementText)(HELEMENT he, const char16_t *text, uint32_t length);  // 36
  void *slot37;
  void *slot38;
  void *slot39;
  int32_t (*SciterGetAttributeByNameCB)(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *rcvParam);  // 40
  int32_t (*SciterSetAttributeByName)(HELEMENT he, const char *name, const char16_t *value);                    // 41
  void *slot42;
  void *slot43;
  int32_t (*SciterGetElementType)(HELEMENT he, const char **outType);  // 44
  void *slot45;
  int32_t (*SciterGetStyleAttributeCB)(HELEMENT he, const char *name, UiKitTextReceiver rcv, void *rcvParam);  // 46
  int32_t (*SciterSetStyleAttribute)(HELEMENT he, const char *name, const char16_t *value);                    // 47
  void *slot48;
  void *slot49;
  int32_t (*SciterUpdateElement)(HELEMENT he, int32_t andForceRender);  // 50
  void *slot51;
  void *slot52;
  void *slot53;
  void *slot54;
  void *slot55;
  int32_t (*SciterSelectElements)(HELEMENT he, const char *cssSelectors, UiKitElementCallback callback,
    void *param);  // 56
  void *slot57;
  void *slot58;
  void *slot59;
  int32_t (*SciterSetElementHtml)(HELEMENT he, const uint8_t *html, uint32_t htmlLength, uint32_t where);  // 60
  void *slot61;
  void *slot62;
  void *slot63;
  void *slot64;
  void *slot65;
  int32_t (*SciterGetElementState)(HELEMENT he, uint32_t *outState);                                       // 66
  int32_t (*SciterSetElementState)(HELEMENT he, uint32_t stateToSet, uint32_t stateToClear, int32_t update);  // 67
  int32_t (*SciterCreateElement)(const char *tagName, const char16_t *textOrNull, HELEMENT *outElement);    // 68
  void *slot69;
  int32_t (*SciterInsertElement)(HELEMENT he, HELEMENT parent, uint32_t index);  // 70
  int32_t (*SciterDetachElement)(HELEMENT he);                                   // 71
  void *slot72;
  int32_t (*SciterSetTimer)(HELEMENT he, uint32_t milliseconds, uintptr_t timerId);  // 73
  void *slot74;
  void *slot75;
  int32_t (*SciterWindowAttachEventHandler)(HWINDOW hwnd, UiKitElementEventProc proc, void *tag,
    uint32_t subscription);                                                                       // 76
  int32_t (*SciterWindowDetachEventHandler)(HWINDOW hwnd, UiKitElementEventProc proc, void *tag);  // 77
  void *slot78;
  void *slot79;
  void *slot80;
  void *slot81;
  void *slot82;
  void *slot83;
  void *slot84;
  void *slot85;
  void *slot86;
  void *slot87;
  void *slot88;
  void *slot89;
  void *slot90;
  void *slot91;
  void *slot92;
  void *slot93;
  void *slot94;
  void *slot95;
  int32_t (*SciterControlGetType)(HELEMENT he, uint32_t *outType);  // 96
  int32_t (*SciterGetValue)(HELEMENT he, UiKitValue *outValue);     // 97
  int32_t (*SciterSetValue)(HELEMENT he, const UiKitValue *value);  // 98
  void *slot99_121[23];
  uint32_t (*ValueInit)(UiKitValue *value);   // 122
  uint32_t (*ValueClear)(UiKitValue *value);  // 123
  void *slot124;
  void *slot125;
  void *slot126;
  void *slot127;
  uint32_t (*ValueStringData)(const UiKitValue *value, const char16_t **outChars, uint32_t *outLength);  // 128
  uint32_t (*ValueStringDataSet)(UiKitValue *value, const char16_t *chars, uint32_t length, uint32_t units);  // 129
  uint32_t (*ValueIntData)(const UiKitValue *value, int32_t *outData);                                   // 130
  uint32_t (*ValueIntDataSet)(UiKitValue *value, int32_t data, uint32_t type, uint32_t units);          // 131
  void *slot132;
  void *slot133;
  uint32_t (*ValueFloatData)(const UiKitValue *value, double *outData);                                  // 134
  uint32_t (*ValueFloatDataSet)(UiKitValue *value, double data, uint32_t type, uint32_t units);         // 135
} UiKitApi;

// The kit library's exported entry, looked up by the name "SciterAPI".
typedef const UiKitApi *(*UiKitApiEntry)(void);

}  // extern "C"

#define UIKIT_ENTRY_NAME "SciterAPI"

// Every entry sits in its 8-byte slot.
static_assert(offsetof(UiKitApi, SciterDataReady) == 3 * 8);
static_assert(offsetof(UiKitApi, SciterLoadHtml) == 6 * 8);
static_assert(offsetof(UiKitApi, SciterSetCallback) == 7 * 8);
static_assert(offsetof(UiKitApi, SciterGetMinWidth) == 13 * 8);
static_assert(offsetof(UiKitApi, SciterGetMinHeight) == 14 * 8);
static_assert(offsetof(UiKitApi, SciterCreateWindow) == 24 * 8);
static_assert(offsetof(UiKitApi, Sciter_UseElement) == 26 * 8);
static_assert(offsetof(UiKitApi, Sciter_UnuseElement) == 27 * 8);
static_assert(offsetof(UiKitApi, SciterGetRootElement) == 28 * 8);
static_assert(offsetof(UiKitApi, SciterGetChildrenCount) == 31 * 8);
static_assert(offsetof(UiKitApi, SciterGetNthChild) == 32 * 8);
static_assert(offsetof(UiKitApi, SciterGetParentElement) == 33 * 8);
static_assert(offsetof(UiKitApi, SciterSetElementText) == 36 * 8);
static_assert(offsetof(UiKitApi, SciterGetAttributeByNameCB) == 40 * 8);
static_assert(offsetof(UiKitApi, SciterSetAttributeByName) == 41 * 8);
static_assert(offsetof(UiKitApi, SciterGetElementType) == 44 * 8);
static_assert(offsetof(UiKitApi, SciterGetStyleAttributeCB) == 46 * 8);
static_assert(offsetof(UiKitApi, SciterSetStyleAttribute) == 47 * 8);
static_assert(offsetof(UiKitApi, SciterUpdateElement) == 50 * 8);
static_assert(offsetof(UiKitApi, SciterSelectElements) == 56 * 8);
static_assert(offsetof(UiKitApi, SciterSetElementHtml) == 60 * 8);
static_assert(offsetof(UiKitApi, SciterGetElementState) == 66 * 8);
static_assert(offsetof(UiKitApi, SciterSetElementState) == 67 * 8);
static_assert(offsetof(UiKitApi, SciterCreateElement) == 68 * 8);
static_assert(offsetof(UiKitApi, SciterInsertElement) == 70 * 8);
static_assert(offsetof(UiKitApi, SciterDetachElement) == 71 * 8);
static_assert(offsetof(UiKitApi, SciterSetTimer) == 73 * 8);
static_assert(offsetof(UiKitApi, SciterWindowAttachEventHandler) == 76 * 8);
static_assert(offsetof(UiKitApi, SciterWindowDetachEventHandler) == 77 * 8);
static_assert(offsetof(UiKitApi, SciterControlGetType) == 96 * 8);
static_assert(offsetof(UiKitApi, SciterGetValue) == 97 * 8);
static_assert(offsetof(UiKitApi, SciterSetValue) == 98 * 8);
static_assert(offsetof(UiKitApi, ValueInit) == 122 * 8);
static_assert(offsetof(UiKitApi, ValueClear) == 123 * 8);
static_assert(offsetof(UiKitApi, ValueStringData) == 128 * 8);
static_assert(offsetof(UiKitApi, ValueStringDataSet) == 129 * 8);
static_assert(offsetof(UiKitApi, ValueIntData) == 130 * 8);
static_assert(offsetof(UiKitApi, ValueIntDataSet) == 131 * 8);
static_assert(offsetof(UiKitApi, ValueFloatData) == 134 * 8);
static_assert(offsetof(UiKitApi, ValueFloatDataSet) == 135 * 8);
static_assert(sizeof(UiKitValue) == 16);
