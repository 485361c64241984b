#include "shell/start_up.h"

#include "accessories/accessories.h"
#include "dictionary/access.h"
#include "dictionary/records.h"
#include "dictionary/seeding.h"
#include "dictionary/statuses.h"
#include "editor/editor.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/error_trap.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {

std::array<bool, 4> FileFound{};

namespace {

// Files this run created and has not seeded yet. A start that fails removes
// them again, so that the next start asks for them afresh; a refusal (N or
// Esc) keeps them, empty.
std::array<bool, 4> Unseeded{};
bool refused = false;

// Ends the program before anything else: the record manager cannot work.
// `why` follows the message where the terminal shows it after the end.
[[noreturn]] void EndInactive(const std::string& why) {
  const std::string message = "*** ERROR - RECORD MANAGER INACTIVE !!!";
  VideoWrite(std::string(kCells, ' '), 1, 1, 0x07, 0, true);
  VideoWrite(message, 1, 1, 0x07, 0, true);
  PresentScreen();
  throw ProgramEnd{3, why.empty() ? message : message + "\n" + why};
}

// Ends the program as a refused create question does.
[[noreturn]] void Refuse() {
  refused = true;
  ShutDown();
}

// Opens the dictionary's place for the record manager. While a server
// keeps silent the screen says to wait; Esc gives up as in the wait for a
// file (the other keys typed meanwhile wait for the first prompt), a quit
// signal ends the program.
void OpenPlace(const DictionaryPlace& place) {
  PresentScreen();
  const PlaceOpened opened = OpenDictionaryPlace(place, [] {
    CurrentPlatform().keyboard->CheckForEnd();
    return EscapeTyped();
  });
  if (opened.status == status::kInterrupted) Refuse();
  if (opened.status != status::kOk) EndInactive(opened.message);
}

// Undoes what a failed start leaves of the files it created: the seeding
// transaction, their opens, the files themselves. Asks the record manager
// directly: nothing of this is reported, the failure already was.
void DiscardUnseededFiles() {
  std::string key = "  ";
  std::uint16_t length = 0;
  CallRecordManager(kOpAbortTransaction, FileTable[0].positionBlock, WorkBuffer.data(), length, key, 0);
  for (std::size_t n = 1; n <= 3; ++n) {
    if (!Unseeded[n]) continue;
    FileSlot& slot = FileTable[n];
    CallRecordManager(kOpClose, slot.positionBlock, slot.buffer, slot.dataLength, key, 0);
    RemoveRecordFile(slot.name);
    Unseeded[n] = false;
  }
}

void ShowBanner() {
  const std::string h(1, static_cast<char>(196));
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string tl(1, static_cast<char>(218)), tr(1, static_cast<char>(191));
  const std::string bl(1, static_cast<char>(192)), br(1, static_cast<char>(217));
  const std::string v(1, static_cast<char>(179));
  PrintAtHighlight(tl + repeat(h, 43) + tr, 3, 2);
  PrintAtHighlight(v + tl + repeat(h, 41) + tr + v, 4, 2);
  PrintAtHighlight(v + v + kPublisherLine + v + v, 5, 2);
  PrintAtHighlight(v + bl + repeat(h, 41) + br + v, 6, 2);
  PrintAtHighlight(v + "       Quillwork Setup - Version 1.0       " + v, 7, 2);
  PrintAtHighlight(bl + repeat(h, 43) + br, 8, 2);
}

// One second by the clock of the day, also across midnight.
void PauseOneSecond() {
  Clock& clock = *CurrentPlatform().clock;
  double target = clock.SecondsSinceMidnight() + 1;
  while (clock.SecondsSinceMidnight() <= target) {
    if (target - 10000 > clock.SecondsSinceMidnight()) target = 0;
    const double left = target - clock.SecondsSinceMidnight();
    PauseWithoutPoll(std::max<std::int64_t>(1, static_cast<std::int64_t>(left * 1000)));
  }
}

const char* const kCreateQuestions[] = {
    "", "File Not Found - FILE.DDF - Create ? (Y/N)", "File Not Found - FIELD.DDF - Create ? (Y/N)",
    "File Not Found - INDEX.DDF - Create ? (Y/N)"};

}  // namespace

}  // namespace qw

void StartUp(const std::optional<DictionaryPlace>& place) {
  ModuleName = "QUILLWRK";
  qw::ForgetReportedErrors();
  qw::Unseeded.fill(false);
  qw::refused = false;
  SetColourScheme();
  SpinnerPhase = 1;
  SpinnerOn = false;
  SetUpFileTable();
  // A quit signal cuts a long record-manager call short; the call's status
  // then ends the program as the signal asks.
  SetRecordManagerInterrupt([] { return qw::CurrentPlatform().keyboard->EndRequested(); });
  qw::InstallAccessories();

  TitleBar(qw::kProgramTitle);
  qw::ShowBanner();
  StatusMessage("Please Wait.....", 0);
  if (place) qw::OpenPlace(*place);
  qw::PauseOneSecond();

  try {
    for (std::int16_t n = 1; n <= 3; ++n) {
      qw::FileFound[static_cast<std::size_t>(n)] = FileExists(FileTable[static_cast<std::size_t>(n)].name + '\0');
    }
    for (std::int16_t n = 1; n <= 3; ++n) {
      if (qw::FileFound[static_cast<std::size_t>(n)]) continue;
      StatusMessage(qw::kCreateQuestions[n], 0);
      Beep();
      std::string answer;
      AskYesNo(answer);
      if (answer != "Y") qw::Refuse();
      CreateDictionaryFile(n);
      qw::Unseeded[static_cast<std::size_t>(n)] = true;
    }
    StatusMessage("Please Wait.....", 0);
    for (std::int16_t n = 1; n <= 3; ++n) {
      OpenDictionaryFile(n);
      if (Status != qw::status::kOk) ShutDown();
    }
    for (std::int16_t n = 1; n <= 3; ++n) {
      if (qw::FileFound[static_cast<std::size_t>(n)]) continue;
      SeedDictionaryFile(n);
      qw::Unseeded[static_cast<std::size_t>(n)] = false;
    }
  } catch (const qw::ProgramEnd&) {
    if (!qw::refused) qw::DiscardUnseededFiles();
    throw;
  }
  DictionaryEditor();
}

void OpenDictionaryFile(std::int16_t n) {
  FileSlot& slot = FileTable[static_cast<std::size_t>(n)];
  for (;;) {
    KeyBuf = slot.name + '\0';
    slot.positionBlock.fill(' ');
    Status = CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, KeyBuf, 0);
    switch (Status) {
      case qw::status::kFileInUse:
        StatusMessage("WAITING FOR FILE " + slot.name, 1);
        // The other holder may take a while: try again shortly, without
        // keeping a processor busy meanwhile. Esc gives up; other keys
        // stay for the first prompt.
        qw::PauseWithoutPoll(100);
        if (qw::EscapeTyped()) qw::Refuse();
        continue;
      case qw::status::kFileNotFound:
        qw::NoteErrorReported();
        MessageBox("CANNOT OPEN " + slot.name, 0);
        return;
      case qw::status::kOk:
        if (HasCreationLayout(n)) return;
        ErrorTrap([&] { ShowLayoutError(n); });
        ShutDown();
      case qw::status::kInactive:
        qw::EndInactive("");
      default: {
        EndIfInterrupted(Status);
        const std::int16_t status = Status;
        // A journal at fault is named itself: the file may be sound.
        const std::string atFault = LastOpenFaultPath();
        const std::string place = atFault == slot.name + "-journal" ? atFault : slot.name;
        ErrorTrap([&] { ShowRecordManagerError(status, place + " " + ModuleName); });
        ShutDown();
      }
    }
  }
}

bool FileExists(const std::string& name) {
  std::string key = name;
  PositionBlock block;
  block.fill(' ');
  char none = 0;
  std::uint16_t length = 0;
  const std::int16_t status = CallRecordManager(kOpOpen, block, &none, length, key, kReadOnlyOpen);
  if (status == qw::status::kOk) CallRecordManager(kOpClose, block, &none, length, key, 0);
  return status != qw::status::kFileNotFound;
}
