// quillwork-dump --json and quillwork-load as a script meets them: a
// dictionary through its text and back, byte for byte; a refused load that
// leaves the directory as it was; --replace against another program's open;
// a text edited by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dump_tool.h"
#include "terminal_text.h"
#include "test_files.h"

namespace qw::testing {
namespace {

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string JsonOf(const TempDir& dir) {
  const ToolRun run = RunTool("--json " + Quoted(dir.path()));
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

void Store(const TempDir& dir, const DictionaryRecords& records) {
  StoreDictionary([&](const char* name) { return dir.File(name); }, records);
}

const char* const kFiles[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};

TEST(LoadTool, HelpGoesToStandardOutputAndAWrongCommandLineToStandardError) {
  const ToolRun help = RunLoad("--help");
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(help.out.starts_with("usage: quillwork-load [--replace] DIR FILE.json|-\n")) << help.out;
  EXPECT_EQ(help.err, "");
  ExpectUsageErrors(RunLoad, "quillwork-load",
                    {{"", "missing DIR"},
                     {"d", "missing FILE.json"},
                     {"d f g", "unexpected argument 'g'"},
                     {"--bogus d f", "unknown option '--bogus'"},
                     {"--replace", "missing DIR"},
                     {"--replace d", "missing FILE.json"},
                     {"- f", "DIR cannot be - (standard input)"},
                     {"-x f", "unknown option '-x'"},
                     {"d -x", "unknown option '-x'"},
                     {"--help x", "--help stands alone"},
                     {"-h", "unknown option '-h'"},
                     {"--server", "--server needs a value"},
                     {"--server x", "missing FILE.json"},
                     {"--server=x", "missing FILE.json"},
                     {"--server x d f", "unexpected argument 'f'"},
                     {"--server '' f", "--server needs a value"},
                     {"--server= f", "--server needs a value"},
                     {"--replace --replace d f", "--replace is given twice"},
                     {"--replace=yes d f", "--replace takes no value"}},
                    help.out);
}

// The text of a dictionary, loaded into an empty directory, gives the same
// text again and the same records in the same files; the files pass the
// check.
TEST(LoadTool, ADictionaryComesBackWholeThroughItsText) {
  const struct {
    const char* name;
    DictionaryRecords records;
    const char* summary;  // after the directory's path
  } cases[] = {
      {"seeded", SeedDictionaryRecords(),
       ": 3 definitions, 17 fields and 9 key segments loaded into new dictionary files\n"},
      {"beyond ASCII", MixedDictionaryRecords(),
       ": 4 definitions, 19 fields and 10 key segments loaded into new dictionary files\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir original, scratch;
    Store(original, c.records);
    const std::string text = JsonOf(original);
    WriteBytes(scratch.File("dictionary.json"), text);
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(piped ? "from a pipe" : "from a file");
      TempDir loaded;
      const ToolRun load = piped ? RunShell(Bounded(QW_DUMP) + " --json " + Quoted(original.path()) + " | " +
                                            Bounded(QW_LOAD) + " " + Quoted(loaded.path()) + " -")
                                 : RunLoad(Quoted(loaded.path()) + " " + Quoted(scratch.File("dictionary.json")));
      EXPECT_EQ(load.exitStatus, 0) << load.err;
      EXPECT_EQ(load.out, loaded.path() + c.summary);
      EXPECT_EQ(load.err, "");
      EXPECT_EQ(JsonOf(loaded), text);
      for (const char* file : kFiles) {
        const ToolRun before = RunTool(Quoted(original.File(file)));
        ASSERT_EQ(before.exitStatus, 0) << before.err;
        EXPECT_EQ(RunTool(Quoted(loaded.File(file))).out, before.out) << file;
      }
      const ToolRun check = RunTool("--check " + Quoted(loaded.path()));
      EXPECT_EQ(check.exitStatus, 0) << check.out;
    }
  }
}

// Whatever is refused, the directory is byte for byte what it was, and each
// problem is one line of standard error.
TEST(LoadTool, ARefusedLoadLeavesTheDirectoryAsItWas) {
  TempDir texts;
  Store(texts, SeedDictionaryRecords());
  const std::string seeded = JsonOf(texts);
  std::string broken = seeded;
  broken.replace(broken.find("\"size\": 20"), 10, "\"size\": 0");
  broken.replace(broken.find("\"Xe$Dec\""), 8, "\"Xe$Id\"");
  WriteBytes(texts.File("seeded.json"), seeded);
  WriteBytes(texts.File("broken.json"), broken);
  WriteBytes(texts.File("cut.json"), seeded.substr(0, 40));
  const struct {
    const char* name;
    bool seededThere;  // the directory holds the seeded dictionary
    std::string args;  // after the directory
    std::vector<std::string> lines;
  } cases[] = {
      {"a text with two problems",
       false,
       Quoted(texts.File("broken.json")),
       {"definition 1 (X$File), field 2 (Xf$Name): size 0 is not 1 to 9999",
        "definition 2 (X$Field), field 7 (Xe$Id): name already that of field 1"}},
      {"a text with two problems, replacing",
       true,
       "--replace " + Quoted(texts.File("broken.json")),
       {"definition 1 (X$File), field 2 (Xf$Name): size 0 is not 1 to 9999",
        "definition 2 (X$Field), field 7 (Xe$Id): name already that of field 1"}},
      {"a text cut short",
       true,
       "--replace " + Quoted(texts.File("cut.json")),
       {"line 4, column 14: syntax error while parsing object key - invalid string: missing closing quote; last read: "
        "'\"descri'; expected string literal"}},
      {"no such text",
       false,
       Quoted(texts.File("none.json")),
       {texts.File("none.json") + ": cannot read: No such file or directory"}},
      {"a dictionary there",
       true,
       Quoted(texts.File("seeded.json")),
       {"@ holds a dictionary already: --replace replaces it"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.seededThere) Store(dir, SeedDictionaryRecords());
    const auto before = Snapshot(dir.path());
    const ToolRun run = RunLoad(Quoted(dir.path()) + " " + c.args);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    std::string expected;
    for (const std::string& line : c.lines) expected += (line[0] == '@' ? dir.path() + line.substr(1) : line) + "\n";
    EXPECT_EQ(run.err, expected);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// A text that puts ESC and BEL (a sequence that retitles the terminal) in
// every place a problem names or quotes: each problem still names its
// place, with the controls escaped, and nothing of them reaches the
// terminal as they are.
TEST(LoadTool, ProblemsShowTheControlCharactersOfTheTextEscaped) {
  TempDir texts;
  const std::string hostile =
      R"({"definitions": [{"description": "\u001b]0;PWNED\u0007", "location": "\u001b]0;LOC\u0007", )"
      R"("flags": 0, "reserved": "", "\u001b]0;MEMBER\u0007": 1, "\u001b]0;TWICE\u0007": 1, )"
      R"("\u001b]0;TWICE\u0007": 2, "fields": [)"
      R"({"name": "\u001b]0;FIELD\u0007", "type": 0, "size": 4, "decimals": 0, "offset": 0, "flags": 0}, )"
      R"({"name": "\u009b2J\u007f", "type": 0, "size": 4, "decimals": 0, "offset": 4, "flags": 0}]}], )"
      R"("keys": [{"file": 1, "definition": "\u001b]0;KEY\u0007", "field": 1, "name": "\u001b]0;NAME\u0007", )"
      R"("number": 0, "part": 0, "flags": 0}]})";
  const std::string place = R"(definition 1 (\u001b]0;PWNED\u0007))";
  const std::string segment = R"(key segment 1 (\u001b]0;KEY\u0007, \u001b]0;NAME\u0007))";
  const struct {
    const char* name;
    std::string file;  // its name in `texts`
    std::string text;
    std::vector<std::string> lines;  // among those of standard error
  } cases[] = {
      {"every named place",
       "hostile.json",
       hostile,
       {place + ": member \"\\u001b]0;TWICE\\u0007\" given twice",
        place + ": description: character 1 (U+001B) has no code page 437 code",
        place + ": location: character 1 (U+001B) has no code page 437 code",
        place + ": unknown member \"\\u001b]0;MEMBER\\u0007\"",
        place + R"(, field 1 (\u001b]0;FIELD\u0007): name: character 1 (U+001B) has no code page 437 code)",
        place + R"(, field 2 (\u009b2J\u007f): name: character 1 (U+009B) has no code page 437 code)",
        segment + ": definition: character 1 (U+001B) has no code page 437 code",
        segment + ": name: character 1 (U+001B) has no code page 437 code"}},
      {"a syntax error after DEL and ESC as they are",
       "raw.json",
       "{\"definitions\x7f\x1b]0;X\x07\": []}",
       {}},
      {"a syntax error at a byte of no sequence",
       "broken.json",
       "{\"\x9b]0;X\x07\": []}",
       {}},
      {"a file name of ESC and BEL", "\x1b]0;NAME\x07.json", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.text.empty()) WriteBytes(texts.File(c.file), c.text);
    TempDir dir;
    const ToolRun run = RunLoad(Quoted(dir.path()) + " " + Quoted(texts.File(c.file)));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err, "");
    EXPECT_EQ(ControlBytesIn(run.err), "") << run.err;
    for (const std::string& line : c.lines) {
      EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << line << "\n" << run.err;
    }
  }
}

// Only a regular file or a pipe of at most 64 MiB is read as the text:
// anything else is refused in one line, status 1, before anything is
// written, however endless or unreadable it is.
TEST(LoadTool, AnInputThatIsNoTextIsRefusedInOneLine) {
  TempDir texts;
  const std::string huge = texts.File("huge.json");
  WriteBytes(huge, "");
  ASSERT_EQ(::truncate(huge.c_str(), (std::int64_t{64} << 20) + 1), 0);  // sparse: takes no room
  const std::string tooLong = ": longer than 64 MiB, more than any dictionary's text";
  const std::string noText = ": not a regular file or a pipe";
  struct Case {
    const char* name;
    std::string input;      // after the directory: a path, or "-" and a redirection
    std::string pipedFrom;  // a file fed to "-" through a pipe, or ""
    std::string line;
  };
  std::vector<Case> cases = {
      {"a directory", Quoted(texts.path()), "", texts.path() + noText},
      {"an endless device", "/dev/zero", "", "/dev/zero" + noText},
      {"an endless device as standard input", "- </dev/zero", "", "standard input" + noText},
      {"a file past the cap", Quoted(huge), "", huge + tooLong},
      {"a file past the cap as standard input", "- <" + Quoted(huge), "", "standard input" + tooLong},
      {"a pipe past the cap", "-", huge, "standard input" + tooLong},
      {"a read that fails", "/proc/self/mem", "", "/proc/self/mem: cannot read: Input/output error"},
  };
  if (::geteuid() != 0) {  // the superuser reads any file
    WriteBytes(texts.File("locked.json"), "{}");
    ::chmod(texts.File("locked.json").c_str(), 0);
    cases.push_back({"a file that may not be read", Quoted(texts.File("locked.json")), "",
                     texts.File("locked.json") + ": cannot read: Permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto before = Snapshot(dir.path());
    const std::string load = Bounded(QW_LOAD) + " " + Quoted(dir.path()) + " " + c.input;
    const ToolRun run = RunShell(c.pipedFrom.empty() ? load : "cat " + Quoted(c.pipedFrom) + " | " + load);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.line + "\n");
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

// Memory running out (here a limit on the address space, which the
// sanitizers' own reservations would not fit in) ends the load in one line.
#if !defined(__SANITIZE_ADDRESS__)
TEST(LoadTool, MemoryRunningOutEndsInOneLine) {
  TempDir texts, dir;
  std::string text = R"({"definitions": [{"description": "BIG", "location": "", "flags": 0, "reserved": "", "fields": [)";
  for (int f = 1; f <= 400000; ++f) {
    text += std::string(f == 1 ? "" : ",") + R"({"name":"","type":0,"size":1,"decimals":0,"offset":0,"flags":0})";
  }
  WriteBytes(texts.File("big.json"), text + R"(]}], "keys": []})");
  const auto before = Snapshot(dir.path());
  const ToolRun run =
      RunShell("ulimit -v 100000; " + Bounded(QW_LOAD) + " " + Quoted(dir.path()) + " " + Quoted(texts.File("big.json")));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "quillwork-load: out of memory\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}
#endif

// A text with more problems than a screen shows gives the first hundred
// and the number of the rest.
TEST(LoadTool, ManyProblemsAreCountedPastTheFirstHundred) {
  TempDir texts, dir;
  std::string text = R"({"definitions": [{"description": "BIG", "location": "", "flags": 0, "reserved": "", "fields": [)";
  for (int f = 1; f <= 1000; ++f) {
    text += std::string(f == 1 ? "" : ", ") + R"({"name": "", "type": 0, "size": 1, "decimals": 0, "offset": 0, "flags": 0})";
  }
  WriteBytes(texts.File("blank.json"), text + R"(]}], "keys": []})");
  const ToolRun run = RunLoad(Quoted(dir.path()) + " " + Quoted(texts.File("blank.json")));
  EXPECT_EQ(run.exitStatus, 1);
  std::string expected;
  for (int f = 1; f <= 100; ++f) expected += "definition 1 (BIG), field " + std::to_string(f) + ": blank name\n";
  EXPECT_EQ(run.err, expected + "and 900 more problems\n");
}

// A creation that fails after two of the three files were made takes them
// away again.
TEST(LoadTool, ACreationThatFailsPartWayRemovesTheFilesItMade) {
  TempDir texts, dir;
  Store(texts, SeedDictionaryRecords());
  WriteBytes(texts.File("seeded.json"), JsonOf(texts));
  ASSERT_EQ(::symlink("nowhere", dir.File("INDEX.DDF").c_str()), 0);
  const auto before = Snapshot(dir.path());
  const ToolRun run = RunLoad(Quoted(dir.path()) + " " + Quoted(texts.File("seeded.json")));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, dir.File("INDEX.DDF") + ": cannot create: 25,CREATE I/O ERROR\n");
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(LoadTool, ReplaceIsRefusedWhileAnotherProgramHasAFileOpenAndOtherwiseTakesEveryRecord) {
  TempDir texts, dir;
  Store(texts, MixedDictionaryRecords());
  const std::string mixed = JsonOf(texts);
  WriteBytes(texts.File("mixed.json"), mixed);
  Store(dir, SeedDictionaryRecords());
  const auto before = Snapshot(dir.path());

  // This test is the other program.
  PositionBlock block = FreshBlock();
  ASSERT_EQ(OpenFile(block, dir.File("INDEX.DDF"), kReadOnlyOpen), 0);
  const ToolRun refused = RunLoad("--replace " + Quoted(dir.path()) + " " + Quoted(texts.File("mixed.json")));
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, dir.File("INDEX.DDF") + ": cannot open: 85,FILE IN USE\n");
  EXPECT_LT(refused.seconds, 10);
  EXPECT_EQ(Snapshot(dir.path()), before);
  ASSERT_EQ(CloseFile(block), 0);

  const ToolRun replaced = RunLoad(Quoted(dir.path()) + " --replace " + Quoted(texts.File("mixed.json")));
  EXPECT_EQ(replaced.exitStatus, 0) << replaced.err;
  EXPECT_EQ(
      replaced.out,
      dir.path() + ": 4 definitions, 19 fields and 10 key segments loaded in place of the dictionary's records\n");
  EXPECT_EQ(JsonOf(dir), mixed);
  for (const char* file : kFiles) {
    EXPECT_EQ(RunTool(Quoted(dir.File(file))).out, RunTool(Quoted(texts.File(file))).out) << file;
  }
}

// A field typed into the text of X$Field: it is stored in its place, the
// fields after it and the key segments follow, and the notes say where the
// text's numbers were recomputed.
TEST(LoadTool, AFieldAddedByHandIsLoaded) {
  TempDir original, loaded;
  Store(original, SeedDictionaryRecords());
  std::string text = JsonOf(original);
  const std::string after =
      "{\"name\": \"Xe$Name\", \"type\": 0, \"size\": 20, \"decimals\": 0, \"offset\": 4, \"flags\": 0},\n";
  const std::size_t at = text.find(after);
  ASSERT_NE(at, std::string::npos);
  text.insert(
      at + after.size(),
      "        {\"name\": \"Xe$Note\", \"type\": 0, \"size\": 40, \"decimals\": 0, \"offset\": 24, \"flags\": 0},\n");
  WriteBytes(original.File("edited.json"), text);

  const ToolRun load = RunLoad(Quoted(loaded.path()) + " " + Quoted(original.File("edited.json")));
  EXPECT_EQ(load.exitStatus, 0) << load.err;
  EXPECT_EQ(load.out,
            loaded.path() + ": 3 definitions, 18 fields and 9 key segments loaded into new dictionary files\n");
  EXPECT_NE(load.err.find("definition 2 (X$Field), field 5 (Xe$DataType): offset 24 in the text, 64 recomputed\n"),
            std::string::npos)
      << load.err;
  EXPECT_NE(load.err.find("key segment 8 (X$Index, Xi$File): field 13 in the text, 14 recomputed\n"), std::string::npos)
      << load.err;

  const std::string back = JsonOf(loaded);
  EXPECT_NE(
      back.find("{\"name\": \"Xe$Note\", \"type\": 0, \"size\": 40, \"decimals\": 0, \"offset\": 24, \"flags\": 0},\n"
                "        {\"name\": \"Xe$DataType\", \"type\": 1, \"size\": 1, \"decimals\": 0, \"offset\": 64,"),
      std::string::npos)
      << back;
  EXPECT_NE(back.find("{\"file\": 3, \"definition\": \"X$Index\", \"field\": 14, \"name\": \"Xi$File\""),
            std::string::npos);
  const ToolRun check = RunTool("--check " + Quoted(loaded.path()));
  EXPECT_EQ(check.exitStatus, 0) << check.out;
  EXPECT_EQ(Walk(loaded.File("FIELD.DDF")).size(), 18u);
}

// The export names what the text cannot hold and writes nothing then.
TEST(LoadTool, ADictionaryWithAFieldOfNoDefinitionHasNoText) {
  TempDir dir;
  DictionaryRecords records = SeedDictionaryRecords();
  records.fields.push_back(FieldRecord(18, 7, "Lost", 0, 0, 2));
  Store(dir, records);
  const ToolRun run = RunTool("--json " + Quoted(dir.path()));
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "field 18 (file 7): belongs to no definition, so the text has no place for it\n");
}

}  // namespace
}  // namespace qw::testing
