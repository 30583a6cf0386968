// Input events of the application and the queue they wait in. Any thread (and the driver
// channel) may post; the main thread takes them without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace papp
{
enum class EventType
{
  KeyDown,
  KeyUp,
  FlagsChanged,
  MouseDown,
  MouseUp,
  MouseMoved,
  ScrollWheel,
  ApplicationDefined,
};

// Modifier flags, device independent (the high half) as the platform reports them; the low bits
// of a flags-changed event carry the device-dependent side bits (left/right keys).
enum : uint32_t
{
  ModCapsLock = 0x10000,
  ModShift = 0x20000,
  ModControl = 0x40000,
  ModOption = 0x80000,
  ModCommand = 0x100000,
  ModNumericPad = 0x200000,
  ModHelp = 0x400000,
  ModFunction = 0x800000,
  // The bits a key equivalent is matched on.
  ModKeyEquivalentMask = ModShift | ModControl | ModOption | ModCommand,
};

struct Event
{
  EventType type = EventType::ApplicationDefined;
  uint16_t keyCode = 0;
  uint32_t modifierFlags = 0;
  std::string characters;  // UTF-8 text of a key event (may be empty)
  int button = 0;
  double x = 0, y = 0;
  double deltaY = 0;
};

// Puts an event at the end of the queue and wakes the run loop. Any thread.
void post_event(Event e);
// The next event, or nothing when the queue is empty. Never waits.
std::optional<Event> take_event();
size_t pending_events();
void clear_events();
}  // namespace papp
