// The layers of src/ depend one way. src/layers.txt lists them, top to
// bottom, folders that share a level on one line; a file of src/ includes,
// and a library of src/ links, only its own folder and the folders of lower
// levels. A subfolder (engine/sqlite) is a unit of its folder's layer that
// sits on its parent: it may use the parent and the layers below, the parent
// never uses it, and two subfolders of one parent never use each other.
//
// Every include form is read: "folder/x.h" and <folder/x.h> through the
// libraries' include roots, and "../folder/x.h", "./x.h" or "x.h" resolved
// against the including file, as the compiler would find them. tools/ and
// bench/ sit on top and may include any layer, but what they name of src/
// must be a layer. The links are those the build wrote for each library
// (cmake/qw_library.cmake), with its folder, level, headers and sources.
//
// A library's private headers are its own: no other file of src/ or tools/,
// and none of its public headers, includes one, whatever the form. A test or a bench may, through the
// include roots, when the build gives its target the library's private root
// (qw_see_private_headers); a relative include would get around that, so it
// may not name one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The level of each folder of the layer file (0 the lowest).
using Layers = std::map<std::string, int>;

Layers ParseLayers(std::string_view text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> folders;
    for (std::string word; words >> word && word[0] != '#';) folders.push_back(word);
    if (!folders.empty()) lines.push_back(folders);
  }
  Layers layers;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int level = static_cast<int>(lines.size() - 1 - i);
    for (const std::string& folder : lines[i]) layers[folder] = level;
  }
  return layers;
}

// The first component of a folder ("engine" of "engine/sqlite").
std::string Top(std::string_view folder) { return std::string(folder.substr(0, folder.find('/'))); }

// True when `folder` is `parent` or lies under it.
bool Within(std::string_view folder, std::string_view parent) {
  return folder == parent ||
         (folder.size() > parent.size() && folder.substr(0, parent.size()) == parent &&
          folder[parent.size()] == '/');
}

// Why a unit in `from` (a folder of src/, at `fromLevel`) may not use one in
// `to` (at `toLevel`); "" when it may.
std::string UnitFault(const std::string& from, int fromLevel, const std::string& to, int toLevel) {
  if (Within(from, to)) return "";  // its own folder, or the parent it sits on
  if (Within(to, from)) return "a subfolder of its own, which sits on it";
  if (toLevel < fromLevel) return "";
  if (toLevel > fromLevel) return "a layer above it";
  return "a unit beside it";
}

// The header that `line` includes when it is a line of the file `includer`
// (a path from the top of the tree): its path from the top of the tree, and
// whether it is found through an include root rather than from the including
// file. Nothing when the line includes no header of the project.
struct Included {
  std::string path;
  bool throughRoot = false;
};

std::optional<Included> IncludedHeader(const Layers& layers, std::string_view includer, std::string_view line) {
  std::size_t at = line.find_first_not_of(" \t");
  if (at == std::string_view::npos || line[at] != '#') return std::nullopt;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string_view::npos || line.compare(at, 7, "include") != 0) return std::nullopt;
  at = line.find_first_not_of(" \t", at + 7);
  if (at == std::string_view::npos || (line[at] != '"' && line[at] != '<')) return std::nullopt;
  const bool quoted = line[at] == '"';
  const std::size_t end = line.find(quoted ? '"' : '>', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string name(line.substr(at + 1, end - at - 1));
  const bool relative = name.starts_with("./") || name.starts_with("../");
  if (!relative && name.find('/') != std::string::npos && layers.contains(Top(name))) {
    return Included{(fs::path("src") / name).lexically_normal().string(), true};
  }
  if (!quoted) return std::nullopt;  // a header of the system or of a dependency
  // Looked for beside the including file first.
  return Included{(fs::path(includer).parent_path() / name).lexically_normal().string(), false};
}

// The folder, relative to the top of the tree, of the header that `line`
// includes; nullopt when the line includes no header of the project.
std::optional<std::string> IncludedFolder(const Layers& layers, std::string_view includer,
                                          std::string_view line) {
  const std::optional<Included> included = IncludedHeader(layers, includer, line);
  if (!included) return std::nullopt;
  return fs::path(included->path).parent_path().string();
}

// Why `line` of the file `includer` breaks the layers; "" when it does not.
std::string IncludeFault(const Layers& layers, std::string_view includer, std::string_view line) {
  const std::optional<std::string> included = IncludedFolder(layers, includer, line);
  if (!included) return "";
  const std::string from = fs::path(includer).parent_path().string();
  const bool fromSrc = Within(from, "src");
  if (!Within(*included, "src")) return fromSrc ? "a header outside src/, in " + *included : "";
  if (*included == "src") return "a header of src/ itself, in no layer";
  const std::string to = included->substr(4);
  const auto toLayer = layers.find(Top(to));
  if (toLayer == layers.end()) return "src/" + to + ", which is in no layer";
  if (!fromSrc) return "";  // tools/ and bench/ sit on top
  if (from == "src") return "a file of src/ itself, in no layer";
  const std::string own = from.substr(4);
  const auto ownLayer = layers.find(Top(own));
  if (ownLayer == layers.end()) return "src/" + own + " is in no layer";
  const std::string fault = UnitFault(own, ownLayer->second, to, toLayer->second);
  return fault.empty() ? "" : "src/" + to + ", " + fault;
}

// A library of src/ as the build wrote it: "name folder level | links |
// public headers | private headers | sources", the files by their names in
// the folder; lists left off at the end are empty.
struct Library {
  std::string name;
  std::string folder;
  int level = 0;
  std::vector<std::string> links;
  std::vector<std::string> headers;
  std::vector<std::string> privateHeaders;
  std::vector<std::string> sources;
};

std::vector<std::string> Words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::vector<Library> ParseLibraries(std::string_view text) {
  std::vector<Library> libraries;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
      const std::size_t bar = line.find('|', from);
      parts.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    std::istringstream words(parts[0]);
    Library library;
    if (parts.size() < 2 || !(words >> library.name >> library.folder >> library.level)) continue;
    parts.resize(5);
    library.links = Words(parts[1]);
    library.headers = Words(parts[2]);
    library.privateHeaders = Words(parts[3]);
    library.sources = Words(parts[4]);
    libraries.push_back(library);
  }
  return libraries;
}

// Each link of a library of src/ that breaks the layers, with why. Links
// to what is not ours (qw_ is our prefix) are not looked at.
std::vector<std::string> LinkFaults(const std::vector<Library>& libraries) {
  std::map<std::string, const Library*> byName;
  for (const Library& library : libraries) byName[library.name] = &library;
  std::vector<std::string> faults;
  for (const Library& library : libraries) {
    for (const std::string& link : library.links) {
      if (!link.starts_with("qw_")) continue;
      const auto to = byName.find(link);
      const std::string fault =
          to == byName.end()
              ? "no library of src/"
              : UnitFault(library.folder, library.level, to->second->folder, to->second->level);
      if (!fault.empty()) faults.push_back(library.name + " links " + link + ": " + fault);
    }
  }
  return faults;
}

// The libraries of src/ that `name` links, directly or through others.
std::set<std::string> Reached(const std::vector<Library>& libraries, const std::string& name) {
  std::map<std::string, const Library*> byName;
  for (const Library& library : libraries) byName[library.name] = &library;
  std::set<std::string> reached;
  std::vector<std::string> next = {name};
  while (!next.empty()) {
    const auto library = byName.find(next.back());
    next.pop_back();
    if (library == byName.end()) continue;
    for (const std::string& link : library->second->links) {
      if (byName.contains(link) && reached.insert(link).second) next.push_back(link);
    }
  }
  return reached;
}

// True when the file `path` (from the top of the tree) is one of `library`'s
// own.
bool OwnFile(const Library& library, const std::string& path) {
  const fs::path file(path);
  if (file.parent_path() != fs::path("src") / library.folder) return false;
  const std::string name = file.filename().string();
  for (const std::vector<std::string>* files : {&library.headers, &library.privateHeaders, &library.sources}) {
    if (std::ranges::find(*files, name) != files->end()) return true;
  }
  return false;
}

// Why `line` of the file `includer` reaches a private header that is not
// its own to include; "" when it does not.
std::string PrivateIncludeFault(const std::vector<Library>& libraries, const Layers& layers,
                                std::string_view includer, std::string_view line) {
  const std::optional<Included> included = IncludedHeader(layers, includer, line);
  if (!included) return "";
  const fs::path header(included->path);
  for (const Library& library : libraries) {
    if (header.parent_path() != fs::path("src") / library.folder ||
        std::ranges::find(library.privateHeaders, header.filename().string()) == library.privateHeaders.end()) {
      continue;
    }
    if (OwnFile(library, std::string(includer))) {
      // Whoever includes a public header must reach what it includes.
      const bool publicHeader =
          std::ranges::find(library.headers, fs::path(includer).filename().string()) != library.headers.end();
      return publicHeader ? included->path + ", a private header, from a public one of " + library.name : "";
    }
    const std::string from = fs::path(includer).parent_path().string();
    if ((Within(from, "tests") || Within(from, "bench")) && included->throughRoot) return "";
    return included->path + ", a private header of " + library.name;
  }
  return "";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const Layers& TheLayers() {
  static const Layers layers =
      ParseLayers(ReadFile(fs::path(QW_SOURCE_DIR) / "src" / "layers.txt"));
  return layers;
}

TEST(LayersTest, TheLayerFileGivesEachLineALevelFromTheBottom) {
  const Layers layers = ParseLayers("# a comment\ntop\n\nleft right   # what they do\nbottom\n");
  EXPECT_EQ(layers, (Layers{{"top", 2}, {"left", 1}, {"right", 1}, {"bottom", 0}}));
}

struct IncludeCase {
  const char* includer;
  const char* line;
  bool allowed;
};

// The layers of the small cases: those of src/layers.txt as it is drawn.
const Layers kCaseLayers =
    ParseLayers("shell\neditor\nlists accessories\ndictionary\nscreen engine\nplatform\n");

TEST(LayersTest, AnIncludeOfAnyFormThatReachesUpOrSidewaysFails) {
  const IncludeCase cases[] = {
      // Through the include roots, quoted and angled.
      {"src/lists/pick_list.cpp", R"(#include "screen/elements.h")", true},
      {"src/lists/pick_list.cpp", R"(#include <screen/elements.h>)", true},
      {"src/lists/pick_list.cpp", R"(#include "editor/editor.h")", false},
      {"src/lists/pick_list.cpp", R"(#include <editor/editor.h>)", false},
      {"src/lists/pick_list.cpp", R"(  #  include "accessories/calendar.h")", false},
      {"src/screen/elements.cpp", R"(#include "engine/status.h")", false},
      {"src/platform/cp437.cpp", R"(#include <screen/keyboard.h>)", false},
      {"src/lists/pick_list.cpp", R"(#include "lists/record_browser.h")", true},
      {"src/lists/pick_list.cpp", R"(#include "screen/../editor/editor.h")", false},
      // Relative to the including file.
      {"src/lists/pick_list.cpp", R"(#include "../screen/elements.h")", true},
      {"src/lists/pick_list.cpp", R"(#include "../editor/editor.h")", false},
      {"src/lists/pick_list.cpp", R"(#include "./../../src/editor/editor.h")", false},
      {"src/lists/pick_list.cpp", R"(#include "pick_list.h")", true},
      {"src/lists/pick_list.cpp", R"(#include "./record_browser.h")", true},
      {"src/dictionary/records.cpp", R"(#include "../../tests/support/fake_platform.h")", false},
      {"src/dictionary/records.cpp", R"(#include "../layers.h")", false},
      // An engine sits on the core; the core and the other engine do not
      // use it.
      {"src/engine/sqlite/engine.cpp", R"(#include "engine/layout.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "../layout.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "engine/sqlite/vfs.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "vfs.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "platform/text.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "engine/server/server_engine.h")", false},
      {"src/engine/sqlite/engine.cpp", R"(#include <engine/server/server_engine.h>)", false},
      {"src/engine/sqlite/engine.cpp", R"(#include "../server/server_engine.h")", false},
      {"src/engine/sqlite/engine.cpp", R"(#include "screen/elements.h")", false},
      {"src/engine/layout.cpp", R"(#include "engine/sqlite/engine.h")", false},
      {"src/engine/layout.cpp", R"(#include "sqlite/engine.h")", false},
      {"src/engine/layout.cpp", R"(#include "./sqlite/engine.h")", false},
      {"src/engine/layout.cpp", R"(#include "./status.h")", true},
      // No project header.
      {"src/engine/sqlite/vfs.cpp", R"(#include <sqlite3.h>)", true},
      {"src/dictionary/text_document.h", R"(#include <nlohmann/json.hpp>)", true},
      {"src/screen/elements.cpp", R"(#include <vector>)", true},
      {"src/screen/elements.cpp", R"(// #include "editor/editor.h")", true},
      // tools/ and bench/ sit on top, but name only layers.
      {"tools/quillwork_dump.cpp", R"(#include "shell/start_up.h")", true},
      {"tools/quillwork_dump.cpp", R"(#include "command_line.h")", true},
      {"bench/editor_bench.cpp", R"(#include "../src/editor/editor.h")", true},
      {"bench/editor_bench.cpp", R"(#include "fake_platform.h")", true},
      {"bench/editor_bench.cpp", R"(#include "../src/widgets/button.h")", false},
      {"bench/editor_bench.cpp", R"(#include "../src/layers.h")", false},
  };
  for (const IncludeCase& c : cases) {
    const std::string fault = IncludeFault(kCaseLayers, c.includer, c.line);
    EXPECT_EQ(fault.empty(), c.allowed) << c.includer << ": " << c.line << " -> " << fault;
  }
}

struct LinkCase {
  const char* library;  // a library line as the build writes it
  bool allowed;
};

TEST(LayersTest, ALinkToALibraryAboveOrBesideFails) {
  const std::string libraries =
      "qw_platform platform 0 | PkgConfig::NCURSESW\n"
      "qw_screen screen 1 | qw_platform\n"
      "qw_engine_core engine 1 | \n"
      "qw_sqlite_engine engine/sqlite 1 | qw_engine_core PkgConfig::SQLITE3\n"
      "qw_server_engine engine/server 1 | qw_engine_core\n"
      "qw_dictionary dictionary 2 | qw_engine_core qw_sqlite_engine qw_server_engine\n"
      "qw_lists lists 3 | qw_screen\n"
      "qw_record_browser lists 3 | qw_lists qw_dictionary\n";
  ASSERT_EQ(ParseLibraries(libraries).size(), 8u);
  EXPECT_EQ(LinkFaults(ParseLibraries(libraries)), std::vector<std::string>{});
  const LinkCase cases[] = {
      {"qw_case screen 1 | qw_platform", true},
      {"qw_case screen 1 | qw_dictionary", false},
      {"qw_case screen 1 | qw_engine_core", false},
      {"qw_case platform 0 | qw_screen", false},
      {"qw_case engine/sqlite 1 | qw_engine_core qw_platform", true},
      {"qw_case engine/sqlite 1 | qw_server_engine", false},
      {"qw_case engine 1 | qw_sqlite_engine", false},
      {"qw_case lists 3 | qw_record_browser qw_dictionary qw_screen", true},
      {"qw_case lists 3 | qw_tests_only", false},
      {"qw_case dictionary 2 | PkgConfig::SQLITE3 Threads::Threads", true},
  };
  for (const LinkCase& c : cases) {
    const std::vector<std::string> faults = LinkFaults(ParseLibraries(libraries + c.library));
    EXPECT_EQ(faults.empty(), c.allowed)
        << c.library << (faults.empty() ? "" : " -> " + faults.front());
  }
}

TEST(LayersTest, APrivateHeaderIsIncludedOnlyByItsLibraryOrThroughATestsRoot) {
  const std::vector<Library> libraries = ParseLibraries(
      "qw_sqlite_engine engine/sqlite 1 | qw_engine_core | engine.h | engine_state.h vfs.h | engine.cpp vfs.cpp\n"
      "qw_dictionary dictionary 2 | qw_sqlite_engine | record_manager.h | | record_manager.cpp\n"
      "qw_dictionary_text dictionary 2 | | dictionary_text.h | text_document.h | dictionary_text_reader.cpp\n");
  ASSERT_EQ(libraries.size(), 3u);
  EXPECT_EQ(libraries[0].privateHeaders, (std::vector<std::string>{"engine_state.h", "vfs.h"}));
  EXPECT_EQ(libraries[1].privateHeaders, std::vector<std::string>{});
  const IncludeCase cases[] = {
      // The library's own files, in any form.
      {"src/engine/sqlite/engine.cpp", R"(#include "engine/sqlite/engine_state.h")", true},
      {"src/engine/sqlite/engine.cpp", R"(#include "engine_state.h")", true},
      {"src/engine/sqlite/vfs.cpp", R"(#include "./vfs.h")", true},
      {"src/engine/sqlite/engine_state.h", R"(#include "engine/sqlite/vfs.h")", true},
      {"src/dictionary/dictionary_text_reader.cpp", R"(#include "text_document.h")", true},
      {"src/engine/sqlite/engine.h", R"(#include "engine/sqlite/engine_state.h")", false},
      // A public header is anyone's.
      {"src/dictionary/record_manager.cpp", R"(#include "engine/sqlite/engine.h")", true},
      {"tools/quillwork_dump.cpp", R"(#include "../src/engine/sqlite/engine.h")", true},
      // Another library's file, though in the same folder or beneath.
      {"src/dictionary/record_manager.cpp", R"(#include "engine/sqlite/engine_state.h")", false},
      {"src/dictionary/record_manager.cpp", R"(#include "../engine/sqlite/vfs.h")", false},
      {"src/dictionary/record_manager.cpp", R"(#include "text_document.h")", false},
      {"src/dictionary/record_manager.h", R"(#include <dictionary/text_document.h>)", false},
      {"src/engine/layout.cpp", R"(#include "sqlite/vfs.h")", false},
      {"src/engine/sqlite/unlisted.cpp", R"(#include "vfs.h")", false},
      {"tools/quillwork_dump.cpp", R"(#include "engine/sqlite/engine_state.h")", false},
      // A test or a bench through the include roots (the build decides), not
      // around them.
      {"tests/engine/layout_test.cpp", R"(#include "engine/sqlite/engine_state.h")", true},
      {"bench/engine_bench.cpp", R"(#include <engine/sqlite/vfs.h>)", true},
      {"tests/engine/layout_test.cpp", R"(#include "../../src/engine/sqlite/engine_state.h")", false},
      {"bench/engine_bench.cpp", R"(#include "../src/dictionary/text_document.h")", false},
  };
  for (const IncludeCase& c : cases) {
    const std::string fault = PrivateIncludeFault(libraries, kCaseLayers, c.includer, c.line);
    EXPECT_EQ(fault.empty(), c.allowed) << c.includer << ": " << c.line << " -> " << fault;
  }
}

TEST(LayersTest, NoFileOfTheTreeIncludesAgainstTheLayers) {
  const fs::path root(QW_SOURCE_DIR);
  const Layers& layers = TheLayers();
  ASSERT_FALSE(layers.empty()) << "no layers in " << (root / "src" / "layers.txt");
  int files = 0;
  for (const char* top : {"src", "tools", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const std::string path = entry.path().lexically_relative(root).string();
      if (Within(path, "src")) {
        EXPECT_TRUE(layers.contains(Top(path.substr(4)))) << path << " is in no layer";
      }
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string fault = IncludeFault(layers, path, line);
        EXPECT_EQ(fault, "") << path << ":" << number << " includes " << fault;
      }
    }
  }
  EXPECT_GT(files, 100) << "the sources were not found under " << root;
}

TEST(LayersTest, NoLibraryOfSrcLinksAgainstTheLayers) {
  const std::vector<Library> libraries = ParseLibraries(ReadFile(QW_LIBRARIES_FILE));
  ASSERT_GT(libraries.size(), 10u) << "the libraries were not found in " << QW_LIBRARIES_FILE;
  for (const std::string& fault : LinkFaults(libraries)) ADD_FAILURE() << fault;
  // The build's levels are the layer file's, and every folder of src/ with
  // sources has a library.
  std::set<std::string> folders;
  for (const Library& library : libraries) {
    const auto layer = TheLayers().find(Top(library.folder));
    ASSERT_NE(layer, TheLayers().end()) << library.name << " in " << library.folder;
    EXPECT_EQ(library.level, layer->second) << library.name;
    folders.insert(library.folder);
  }
  const fs::path src = fs::path(QW_SOURCE_DIR) / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (entry.path().extension() != ".cpp") continue;
    const std::string folder = entry.path().parent_path().lexically_relative(src).string();
    EXPECT_TRUE(folders.contains(folder)) << "no library of src/" << folder;
  }
}

TEST(LayersTest, NoFileOfTheTreeIncludesAnotherLibrarysPrivateHeader) {
  const fs::path root(QW_SOURCE_DIR);
  const std::vector<Library> libraries = ParseLibraries(ReadFile(QW_LIBRARIES_FILE));
  ASSERT_GT(libraries.size(), 10u) << "the libraries were not found in " << QW_LIBRARIES_FILE;
  // Every header of src/ is one library's, public or private.
  std::map<std::string, int> owners;
  for (const Library& library : libraries) {
    for (const auto* headers : {&library.headers, &library.privateHeaders}) {
      for (const std::string& header : *headers) ++owners["src/" + library.folder + "/" + header];
    }
  }
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (entry.path().extension() != ".h") continue;
    const std::string path = entry.path().lexically_relative(root).string();
    EXPECT_EQ(owners[path], 1) << path << " should be the header of one library";
  }
  int files = 0;
  for (const char* top : {"src", "tools", "bench", "tests"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const std::string path = entry.path().lexically_relative(root).string();
      ++files;
      std::ifstream in(entry.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        const std::string fault = PrivateIncludeFault(libraries, TheLayers(), path, line);
        EXPECT_EQ(fault, "") << path << ":" << number << " includes " << fault;
      }
    }
  }
  EXPECT_GT(files, 200) << "the sources were not found under " << root;
}

TEST(LayersTest, TheRecordCodecAndTheTextReachNoScreen) {
  const std::vector<Library> libraries = ParseLibraries(ReadFile(QW_LIBRARIES_FILE));
  std::map<std::string, std::string> folderOf;
  for (const Library& library : libraries) folderOf[library.name] = library.folder;
  for (const char* name : {"qw_dictionary_records", "qw_dictionary_text"}) {
    ASSERT_TRUE(folderOf.contains(name)) << name;
    for (const std::string& reached : Reached(libraries, name)) {
      EXPECT_NE(Top(folderOf[reached]), "screen") << name << " reaches " << reached;
    }
  }
}

}  // namespace
