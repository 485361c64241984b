#include "shell/start_up.h"

#include "accessories/accessories.h"
#include "dictionary/access.h"
#include "dictionary/records.h"
#include "editor/editor.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "screen/elements.h"
#include "screen/keyboard.h"
#include "screen/text_screen.h"
#include "shell/error_trap.h"

namespace qw {

std::array<bool, 4> FileFound{};

namespace {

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

void StartUp() {
  ModuleName = "QUILLWRK";
  SetColourScheme();
  SpinnerPhase = 1;
  SpinnerOn = false;
  SetUpFileTable();
  qw::InstallAccessories();

  TitleBar(qw::kProgramTitle);
  qw::ShowBanner();
  StatusMessage("Please Wait.....", 0);
  qw::PauseOneSecond();

  for (std::int16_t n = 1; n <= 3; ++n) {
    qw::FileFound[static_cast<std::size_t>(n)] = FileExists(FileTable[static_cast<std::size_t>(n)].name + '\0');
  }
  for (std::int16_t n = 1; n <= 3; ++n) {
    if (qw::FileFound[static_cast<std::size_t>(n)]) continue;
    StatusMessage(qw::kCreateQuestions[n], 0);
    Beep();
    std::string answer;
    AskYesNo(answer);
    if (answer != "Y") ShutDown();
    CreateDictionaryFile(n);
  }
  StatusMessage("Please Wait.....", 0);
  for (std::int16_t n = 1; n <= 3; ++n) {
    OpenDictionaryFile(n);
    if (Status != 0) ShutDown();
  }
  for (std::int16_t n = 1; n <= 3; ++n) {
    if (!qw::FileFound[static_cast<std::size_t>(n)]) SeedDictionaryFile(n);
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
      case 85:
        StatusMessage("WAITING FOR FILE " + slot.name, 1);
        // The other holder may take a while: try again shortly, without
        // keeping a processor busy meanwhile.
        qw::PauseWithoutPoll(100);
        continue;
      case 12:
        MessageBox("CANNOT OPEN " + slot.name, 0);
        return;
      case 0:
        return;
      case 20: {
        const std::string message = "*** ERROR - RECORD MANAGER INACTIVE !!!";
        VideoWrite(std::string(qw::kCells, ' '), 1, 1, 0x07, 0, true);
        VideoWrite(message, 1, 1, 0x07, 0, true);
        qw::PresentScreen();
        throw qw::ProgramEnd{3, message};
      }
      default: {
        const std::int16_t status = Status;
        ErrorTrap([&] { ShowRecordManagerError(status, slot.name + " " + ModuleName); });
        ShutDown();
      }
    }
  }
}

bool FileExists(const std::string& name) {
  const std::size_t end = name.find('\0');
  return qw::CurrentPlatform().files->Exists(name.substr(0, end));
}
