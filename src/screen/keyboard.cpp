// Key reads, prompts and event delivery.
#include "screen/keyboard.h"

#include <algorithm>
#include <array>
#include <deque>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

EventSlot& Slot(Toolkit& tk, Event event) { return tk.events.slots[static_cast<std::size_t>(event)]; }

std::int64_t Now(Toolkit& tk) { return tk.platform.clock->MonotonicMillis(); }

// The hot-key event a key belongs to, when it is enabled and its handler is
// not running (a hot key pressed inside its own handler is an ordinary key).
EventSlot* HotKeySlot(Toolkit& tk, const std::string& key) {
  if (!IsExtendedKey(key)) return nullptr;
  Event event;
  if (key[1] == static_cast<char>(kScanF9)) {
    event = Event::kF9HotKey;
  } else if (key[1] == static_cast<char>(kScanF10)) {
    event = Event::kF10HotKey;
  } else {
    return nullptr;
  }
  EventSlot& slot = Slot(tk, event);
  return slot.enabled && !slot.running ? &slot : nullptr;
}

// Moves the keys the keyboard has into the queue, taking out enabled hot
// keys. True when anything arrived.
bool PumpKeys(Toolkit& tk) {
  Keyboard* keyboard = tk.platform.keyboard;
  bool arrived = false;
  for (std::string key = keyboard->TakeKey(); !key.empty(); key = keyboard->TakeKey()) {
    arrived = true;
    if (EventSlot* slot = HotKeySlot(tk, key)) {
      slot->pending = true;
    } else {
      tk.events.keys.push_back(std::move(key));
    }
  }
  return arrived;
}

void CheckTimer(Toolkit& tk) {
  EventSlot& timer = Slot(tk, Event::kClockTimer);
  if (!timer.enabled) return;
  std::int64_t now = Now(tk);
  if (now >= tk.events.nextTickMs) {
    timer.pending = true;
    tk.events.nextTickMs = now + kClockIntervalMs;
  }
}

bool AnyPending(const Toolkit& tk) {
  const auto& slots = tk.events.slots;
  return std::any_of(slots.begin(), slots.end(),
                     [](const EventSlot& s) { return s.pending && s.enabled; });
}

// Runs one event's handler to completion; a hot key stays switched off
// while its own handler runs, also when the handler ends the program.
void Run(EventSlot& slot) {
  slot.pending = false;
  if (!slot.handler) return;
  struct Running {
    EventSlot& slot;
    bool was;
    ~Running() { slot.running = was; }
  } guard{slot, slot.running};
  slot.running = true;
  auto handler = slot.handler;  // the handler may refill its own slot
  handler();
}

std::string TakeQueued(Toolkit& tk) {
  PumpKeys(tk);
  auto& keys = tk.events.keys;
  if (keys.empty()) return {};
  std::string key = std::move(keys.front());
  keys.pop_front();
  return key;
}


}  // namespace

std::string ReadKey(Toolkit& tk) { return TakeQueued(tk); }

KeyCodes PollInput(Toolkit& tk) {
  const std::string key = TakeQueued(tk);
  if (key.empty()) return {};
  if (IsExtendedKey(key)) return {0, static_cast<unsigned char>(key[1])};
  return {static_cast<unsigned char>(key[0]), 0};
}

void EventPoll(Toolkit& tk) {
  PresentScreen(tk);
  bool arrived = PumpKeys(tk);
  CheckTimer(tk);
  // Sleep only when nothing new came in and no event waits. Keys already
  // queued do not count: a loop that leaves them waiting (the timed message
  // box) must still sleep, and the loops that read keys read them first.
  if (!arrived && !AnyPending(tk)) {
    std::int64_t wait = kIdleSliceMs;
    if (Slot(tk, Event::kClockTimer).enabled) wait = std::min(wait, tk.events.nextTickMs - Now(tk));
    if (tk.events.wakeByMs >= 0) wait = std::min(wait, tk.events.wakeByMs - Now(tk));
    tk.events.wakeByMs = -1;
    wait = std::max<std::int64_t>(wait, 0);
    tk.platform.keyboard->WaitForInput(wait);
    PumpKeys(tk);
    CheckTimer(tk);
  }
  for (EventSlot& slot : tk.events.slots) {
    if (slot.pending && slot.enabled) Run(slot);
  }
}

void ArmHotKeys(Toolkit& tk) {
  Slot(tk, Event::kF9HotKey).enabled = true;
  Slot(tk, Event::kF10HotKey).enabled = true;
}

void ArmClock(Toolkit& tk) {
  Slot(tk, Event::kClockTimer).enabled = true;
  tk.events.nextTickMs = Now(tk) + kClockIntervalMs;
}

std::string GetKey(Toolkit& tk) {
  ArmHotKeys(tk);
  ArmClock(tk);
  std::string key;
  for (key = ReadKey(tk); key.empty(); key = ReadKey(tk)) EventPoll(tk);
  if (key.size() == 1) key[0] = Upper(key[0]);
  return key;
}

std::string AskYesNo(Toolkit& tk) {
  ArmHotKeys(tk);
  ArmClock(tk);
  // The hidden cursor waits after the question on the status line, for a
  // screen reader to follow and where a terminal that cannot hide it shows it.
  constexpr std::int16_t kStatusRow = 24;
  int end = kColumns;
  while (end > 0 && CellChar(tk, kStatusRow, static_cast<std::int16_t>(end)) == ' ') --end;
  SetCursor(tk, kStatusRow, static_cast<std::int16_t>(end == 0 ? 1 : std::min(end + 2, kColumns)));
  for (;;) {
    const KeyCodes key = PollInput(tk);
    const char ch = Upper(static_cast<char>(key.ascii));
    if (key.ascii != 0 && (ch == 'Y' || ch == 'N' || ch == kEsc)) return std::string(1, ch);
    if (key.ascii == 0 && key.scan == 0) EventPoll(tk);
  }
}

void WakeBy(Toolkit& tk, std::int64_t monotonicMs) { tk.events.wakeByMs = monotonicMs; }

void PauseWithoutPoll(Toolkit& tk, std::int64_t millis) {
  PresentScreen(tk);
  tk.platform.keyboard->WaitForInput(millis);
}

bool EscapeTyped(Toolkit& tk) {
  PumpKeys(tk);
  auto& keys = tk.events.keys;
  const auto esc = std::find(keys.begin(), keys.end(), std::string(1, kEsc));
  if (esc == keys.end()) return false;
  keys.erase(esc);
  return true;
}

void SetEventHandler(Toolkit& tk, Event event, std::function<void()> handler) {
  Slot(tk, event).handler = std::move(handler);
}

void ResetEvents(Toolkit& tk) { tk.events = EventTable{}; }

}  // namespace qw
