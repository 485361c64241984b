#include "shell/start_up.h"

#include "accessories/accessories.h"
#include "dictionary/access.h"
#include "dictionary/records.h"
#include "dictionary/seeding.h"
#include "dictionary/statuses.h"
#include "editor/editor.h"
#include "platform/cp437.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/error_log.h"
#include "screen/error_trap.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"

namespace qw {
namespace {

const char* const kCreateQuestions[] = {
    "", "File Not Found - FILE.DDF - Create ? (Y/N)", "File Not Found - FIELD.DDF - Create ? (Y/N)",
    "File Not Found - INDEX.DDF - Create ? (Y/N)"};

// One start of the program, up to the hand-over to the editor.
class Start {
 public:
  explicit Start(DictionaryAccess& access) : access_(access), tk_(access.tk) {}

  [[noreturn]] void Run(const std::optional<DictionaryPlace>& place);

 private:
  [[noreturn]] void EndInactive(const std::string& why);
  [[noreturn]] void Refuse();
  void OpenPlace(const DictionaryPlace& place);
  void DiscardUnseededFiles();
  void ShowBanner();
  void PauseUntil(double target);
  void OpenWhileTheBannerShows();
  std::int16_t OpenSlot(std::int16_t n);
  void CreateFileAsked(std::int16_t n);
  Status OpenDictionaryFile(std::int16_t n);

  DictionaryAccess& access_;
  Toolkit& tk_;
  // Which dictionary files existed at start-up (index 1 to 3); those that
  // did not are created and seeded.
  std::array<bool, 4> fileFound_{};
  // Files this run created and has not seeded yet. A start that fails
  // removes them again, so that the next start asks for them afresh; a
  // refusal (N or Esc) keeps them, empty.
  std::array<bool, 4> unseeded_{};
  // Files opened while the banner showed, their open not yet looked at.
  std::array<bool, 4> openedEarly_{};
  bool refused_ = false;
};

// Ends the program before anything else: the record manager cannot work.
// `why` follows the message where the terminal shows it after the end.
void Start::EndInactive(const std::string& why) {
  const std::string message = "*** ERROR - RECORD MANAGER INACTIVE !!!";
  VideoWrite(tk_, std::string(kCells, ' '), 1, 1, 0x07);
  VideoWrite(tk_, message, 1, 1, 0x07);
  PresentScreen(tk_);
  throw ProgramEnd{3, why.empty() ? message : message + "\n" + why};
}

// Ends the program as a refused create question does.
void Start::Refuse() {
  refused_ = true;
  ShutDown(access_);
}

// Opens the dictionary's place for the record manager. While a server
// keeps silent the screen says to wait; Esc gives up as in the wait for a
// file (the other keys typed meanwhile wait for the first prompt), a quit
// signal ends the program.
void Start::OpenPlace(const DictionaryPlace& place) {
  PresentScreen(tk_);
  const PlaceOpened opened = OpenDictionaryPlace(place, [this] {
    tk_.platform.keyboard->CheckForEnd();
    return EscapeTyped(tk_);
  });
  if (opened.status == status::kInterrupted) Refuse();
  if (opened.status != status::kOk) EndInactive(opened.message);
}

// Undoes what a failed start leaves of the files it created: the seeding
// transaction, their opens, the files themselves. Asks the record manager
// directly: nothing of this is reported, the failure already was.
void Start::DiscardUnseededFiles() {
  std::string key = "  ";
  std::uint16_t length = 0;
  CallRecordManager(kOpAbortTransaction, access_.FileTable[0].positionBlock, access_.WorkBuffer.data(), length, key,
                    0);
  for (std::size_t n = 1; n <= 3; ++n) {
    if (!unseeded_[n]) continue;
    FileSlot& slot = access_.FileTable[n];
    CallRecordManager(kOpClose, slot.positionBlock, slot.buffer, slot.dataLength, key, 0);
    RemoveRecordFile(slot.name);
    unseeded_[n] = false;
  }
}

void Start::ShowBanner() {
  auto line = [](const char* left, const char* fill, int n, const char* right) {
    std::string text = left;
    for (int i = 0; i < n; ++i) text += fill;
    return Cp437FromUtf8(text + right);
  };
  PrintAtHighlight(tk_, line("┌", "─", 43, "┐"), 3, 2);
  PrintAtHighlight(tk_, line("│┌", "─", 41, "┐│"), 4, 2);
  PrintAtHighlight(tk_, Cp437FromUtf8("││" + kPublisherLine + "││"), 5, 2);
  PrintAtHighlight(tk_, line("│└", "─", 41, "┘│"), 6, 2);
  PrintAtHighlight(tk_, Cp437FromUtf8("│       Quillwork Setup - Version 1.0       │"), 7, 2);
  PrintAtHighlight(tk_, line("└", "─", 43, "┘"), 8, 2);
}

// Until `target` by the clock of the day (seconds since midnight), also
// across midnight.
void Start::PauseUntil(double target) {
  Clock& clock = *tk_.platform.clock;
  while (clock.SecondsSinceMidnight() <= target) {
    if (target - 10000 > clock.SecondsSinceMidnight()) target = 0;
    const double left = target - clock.SecondsSinceMidnight();
    PauseWithoutPoll(tk_, std::max<std::int64_t>(1, static_cast<std::int64_t>(left * 1000)));
  }
}

// True unless the record manager finds no file of the name (followed by one
// NUL byte): a read-only open that answers anything but 12 (a file it
// cannot open is there, and is reported when opened).
bool FileExists(const std::string& name) {
  std::string key = name;
  PositionBlock block;
  block.fill(' ');
  char none = 0;
  std::uint16_t length = 0;
  const std::int16_t status = CallRecordManager(kOpOpen, block, &none, length, key, kReadOnlyOpen);
  if (status == status::kOk) CallRecordManager(kOpClose, block, &none, length, key, 0);
  return status != status::kFileNotFound;
}

// Opens dictionary file n (1 to 3). Returns 0 (open, the file laid out as
// created) or 12 (not found, after a message box). While another
// program holds the file the status line blinks "WAITING FOR FILE " and the
// name, and the open is tried again every 100 ms until it goes through; Esc
// meanwhile ends the program as a refused create question does. A file of
// another layout is reported with ShowLayoutError; it and any other status
// end the program.
Status Start::OpenDictionaryFile(std::int16_t n) {
  FileSlot& slot = access_.FileTable[static_cast<std::size_t>(n)];
  for (;;) {
    Status opened = status::kOk;
    if (openedEarly_[static_cast<std::size_t>(n)]) {
      openedEarly_[static_cast<std::size_t>(n)] = false;
    } else {
      opened = OpenSlot(n);
    }
    switch (opened.Code()) {
      case status::kFileInUse:
        StatusMessage(tk_, "WAITING FOR FILE " + slot.name, 1);
        // The other holder may take a while: try again shortly, without
        // keeping a processor busy meanwhile. Esc gives up; other keys
        // stay for the first prompt.
        PauseWithoutPoll(tk_, 100);
        if (EscapeTyped(tk_)) Refuse();
        continue;
      case status::kFileNotFound:
        NoteErrorReported(tk_);
        MessageBox(tk_, "CANNOT OPEN " + slot.name, 0);
        return opened;
      case status::kOk:
        if (HasCreationLayout(access_, n)) return opened;
        ErrorTrap(tk_, [&] { ShowLayoutError(access_, n); });
        ShutDown(access_);
      case status::kInactive:
        EndInactive("");
      default: {
        EndIfInterrupted(tk_, opened);
        // A journal at fault is named itself: the file may be sound.
        const std::string atFault = LastOpenFaultPath();
        const std::string place = atFault == slot.name + "-journal" ? atFault : slot.name;
        // What the open found wrong (a server's table not as the engine
        // makes it, say) is told once the terminal is restored.
        const std::string finding = LastOpenFinding();
        ErrorTrap(tk_, [&] { ShowRecordManagerError(tk_, opened, place + " " + tk_.ModuleName); });
        ShutDown(access_, finding.empty() ? "" : (atFault.empty() ? slot.name : atFault) + ": " + finding);
      }
    }
  }
}

// Opens dictionary file n in its slot, from a blank position block.
std::int16_t Start::OpenSlot(std::int16_t n) {
  FileSlot& slot = access_.FileTable[static_cast<std::size_t>(n)];
  std::string key = slot.name + '\0';
  slot.positionBlock.fill(' ');
  return CallRecordManager(kOpOpen, slot.positionBlock, slot.buffer, slot.dataLength, key, kNormalOpen);
}

// Creates dictionary file n, to be seeded by this run. Another program
// that created it meanwhile made it its own: it is found then, and that
// program seeds it. While that program still creates it the status line
// blinks "WAITING FOR FILE " and the name, and the create is tried again
// every 100 ms; Esc meanwhile ends the program as a refused create question
// does.
void Start::CreateFileAsked(std::int16_t n) {
  const auto at = static_cast<std::size_t>(n);
  const std::string& name = access_.FileTable[at].name;
  Status made = CreateDictionaryFile(access_, n);
  while (IsBusy(made)) {
    if (FileExists(name + '\0')) {
      fileFound_[at] = true;
      return;
    }
    StatusMessage(tk_, "WAITING FOR FILE " + name, 1);
    PauseWithoutPoll(tk_, 100);
    if (EscapeTyped(tk_)) Refuse();
    // Made meanwhile, it is found above; a create tried again now would
    // find the name taken.
    if (!FileExists(name + '\0')) made = CreateDictionaryFile(access_, n);
  }
  unseeded_[at] = true;
}

// The record manager's check of a file at open reads all of it, which takes
// a while on a large dictionary: the three files are opened while the
// banner shows its second, quietly. Only when all three open as they are;
// otherwise none stays open, and start-up opens them after the banner as
// before, with its questions, waits and reports in their order. A quit
// signal that cuts an open short ends the program here.
void Start::OpenWhileTheBannerShows() {
  for (std::int16_t n = 1; n <= 3; ++n) {
    const std::int16_t opened = OpenSlot(n);
    if (opened == status::kOk) {
      openedEarly_[static_cast<std::size_t>(n)] = true;
      continue;
    }
    EndIfInterrupted(tk_, opened);
    std::string key = "  ";
    for (std::size_t m = 1; m <= 3; ++m) {
      if (!openedEarly_[m]) continue;
      FileSlot& open = access_.FileTable[m];
      CallRecordManager(kOpClose, open.positionBlock, open.buffer, open.dataLength, key, 0);
      open.positionBlock.fill(' ');
      openedEarly_[m] = false;
    }
    return;
  }
}

void Start::Run(const std::optional<DictionaryPlace>& place) {
  // A quit signal cuts a long record-manager call short; the call's status
  // then ends the program as the signal asks.
  Keyboard* keyboard = tk_.platform.keyboard;
  SetRecordManagerInterrupt([keyboard] { return keyboard->EndRequested(); });
  // The check asks this run's keyboard: it goes when the run ends.
  struct CheckOfTheRun {
    ~CheckOfTheRun() { SetRecordManagerInterrupt({}); }
  } checkOfTheRun;
  InstallAccessories(tk_);

  TitleBar(tk_, kProgramTitle);
  ShowBanner();
  StatusMessage(tk_, "Please Wait.....", 0);
  if (place) OpenPlace(*place);
  const double bannerEnd = tk_.platform.clock->SecondsSinceMidnight() + 1;
  PresentScreen(tk_);
  OpenWhileTheBannerShows();
  PauseUntil(bannerEnd);

  try {
    for (std::size_t n = 1; n <= 3; ++n) {
      fileFound_[n] = openedEarly_[n] || FileExists(access_.FileTable[n].name + '\0');
    }
    for (std::int16_t n = 1; n <= 3; ++n) {
      if (fileFound_[static_cast<std::size_t>(n)]) continue;
      StatusMessage(tk_, kCreateQuestions[n], 0);
      Beep(tk_);
      if (AskYesNo(tk_) != "Y") Refuse();
      CreateFileAsked(n);
    }
    StatusMessage(tk_, "Please Wait.....", 0);
    for (std::int16_t n = 1; n <= 3; ++n) {
      if (OpenDictionaryFile(n) != status::kOk) ShutDown(access_);
    }
    for (std::int16_t n = 1; n <= 3; ++n) {
      if (fileFound_[static_cast<std::size_t>(n)]) continue;
      SeedDictionaryFile(access_, n);
      unseeded_[static_cast<std::size_t>(n)] = false;
    }
  } catch (const ProgramEnd&) {
    if (!refused_) DiscardUnseededFiles();
    throw;
  }
  DictionaryEditor editor(tk_, access_);
  editor.Run();
}

}  // namespace

void StartUp(DictionaryAccess& access, const std::optional<DictionaryPlace>& place) { Start(access).Run(place); }

}  // namespace qw
