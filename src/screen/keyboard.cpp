// Key reads, prompts and event delivery.
#include "screen/keyboard.h"

#include <algorithm>
#include <array>
#include <deque>

#include "platform/keys.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "screen/text_screen.h"

namespace {

struct EventSlot {
  std::function<void()> handler;
  bool enabled = false;
  bool pending = false;
  bool running = false;
};

struct EventTable {
  std::array<EventSlot, 3> slots;
  std::int64_t nextTickMs = 0;
  std::int64_t wakeByMs = -1;  // a loop's moment, for the next idle pass
  std::deque<std::string> keys;
};

EventTable& Table() {
  static EventTable table;
  return table;
}

EventSlot& Slot(qw::Event event) { return Table().slots[static_cast<std::size_t>(event)]; }

std::int64_t Now() { return qw::CurrentPlatform().clock->MonotonicMillis(); }

// The hot-key event a key belongs to, when it is enabled and its handler is
// not running (a hot key pressed inside its own handler is an ordinary key).
EventSlot* HotKeySlot(const std::string& key) {
  if (!qw::IsExtendedKey(key)) return nullptr;
  qw::Event event;
  if (key[1] == static_cast<char>(qw::kScanF9)) {
    event = qw::Event::kF9HotKey;
  } else if (key[1] == static_cast<char>(qw::kScanF10)) {
    event = qw::Event::kF10HotKey;
  } else {
    return nullptr;
  }
  EventSlot& slot = Slot(event);
  return slot.enabled && !slot.running ? &slot : nullptr;
}

// Moves the keys the keyboard has into the queue, taking out enabled hot
// keys. True when anything arrived.
bool PumpKeys() {
  qw::Keyboard* keyboard = qw::CurrentPlatform().keyboard;
  bool arrived = false;
  for (std::string key = keyboard->TakeKey(); !key.empty(); key = keyboard->TakeKey()) {
    arrived = true;
    if (EventSlot* slot = HotKeySlot(key)) {
      slot->pending = true;
    } else {
      Table().keys.push_back(std::move(key));
    }
  }
  return arrived;
}

void CheckTimer() {
  EventSlot& timer = Slot(qw::Event::kClockTimer);
  if (!timer.enabled) return;
  std::int64_t now = Now();
  if (now >= Table().nextTickMs) {
    timer.pending = true;
    Table().nextTickMs = now + qw::kClockIntervalMs;
  }
}

bool AnyPending() {
  const auto& slots = Table().slots;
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

std::string TakeQueued() {
  PumpKeys();
  auto& keys = Table().keys;
  if (keys.empty()) return {};
  std::string key = std::move(keys.front());
  keys.pop_front();
  return key;
}


}  // namespace

std::string ReadKey() { return TakeQueued(); }

void PollInput(std::int16_t& ascii, std::int16_t& scan) {
  std::string key = TakeQueued();
  ascii = 0;
  scan = 0;
  if (key.empty()) return;
  if (qw::IsExtendedKey(key)) {
    scan = static_cast<unsigned char>(key[1]);
  } else {
    ascii = static_cast<unsigned char>(key[0]);
  }
}

void EventPoll() {
  qw::PresentScreen();
  bool arrived = PumpKeys();
  CheckTimer();
  // Sleep only when nothing new came in and no event waits. Keys already
  // queued do not count: a loop that leaves them waiting (the timed message
  // box) must still sleep, and the loops that read keys read them first.
  if (!arrived && !AnyPending()) {
    std::int64_t wait = qw::kIdleSliceMs;
    if (Slot(qw::Event::kClockTimer).enabled) wait = std::min(wait, Table().nextTickMs - Now());
    if (Table().wakeByMs >= 0) wait = std::min(wait, Table().wakeByMs - Now());
    Table().wakeByMs = -1;
    wait = std::max<std::int64_t>(wait, 0);
    qw::CurrentPlatform().keyboard->WaitForInput(wait);
    PumpKeys();
    CheckTimer();
  }
  for (EventSlot& slot : Table().slots) {
    if (slot.pending && slot.enabled) Run(slot);
  }
}

void ArmHotKeys() {
  Slot(qw::Event::kF9HotKey).enabled = true;
  Slot(qw::Event::kF10HotKey).enabled = true;
}

void ArmClock() {
  Slot(qw::Event::kClockTimer).enabled = true;
  Table().nextTickMs = Now() + qw::kClockIntervalMs;
}

void GetKey(std::string& key) {
  ArmHotKeys();
  ArmClock();
  for (key = ReadKey(); key.empty(); key = ReadKey()) EventPoll();
  if (key.size() == 1) key[0] = qw::Upper(key[0]);
}

void AskYesNo(std::string& answer) {
  ArmHotKeys();
  ArmClock();
  for (;;) {
    std::int16_t ascii = 0;
    std::int16_t scan = 0;
    PollInput(ascii, scan);
    char ch = qw::Upper(static_cast<char>(ascii));
    if (ascii != 0 && (ch == 'Y' || ch == 'N' || ch == qw::kEsc)) {
      answer = std::string(1, ch);
      return;
    }
    if (ascii == 0 && scan == 0) EventPoll();
  }
}

namespace qw {

void WakeBy(std::int64_t monotonicMs) { Table().wakeByMs = monotonicMs; }

void PauseWithoutPoll(std::int64_t millis) {
  PresentScreen();
  CurrentPlatform().keyboard->WaitForInput(millis);
}

bool EscapeTyped() {
  PumpKeys();
  auto& keys = Table().keys;
  const auto esc = std::find(keys.begin(), keys.end(), std::string(1, kEsc));
  if (esc == keys.end()) return false;
  keys.erase(esc);
  return true;
}

void SetEventHandler(Event event, std::function<void()> handler) {
  Slot(event).handler = std::move(handler);
}

void ResetEvents() {
  Table() = EventTable{};
}

}  // namespace qw
