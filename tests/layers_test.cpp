// The folders of src/ depend one way: each includes headers of its own
// folder and of the folders below it in the layer order, never of one above
// it or beside it. The order, top to bottom (the README draws it):
//
//   shell
//   editor
//   lists, accessories
//   dictionary
//   screen, engine
//   platform
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// The folder named by an include of a project header ("folder/name.h"), or
// "" for any other line.
std::string IncludedFolder(const std::string& line) {
  const std::size_t hash = line.find_first_not_of(" \t");
  if (hash == std::string::npos || line[hash] != '#') return "";
  const std::size_t word = line.find_first_not_of(" \t", hash + 1);
  if (word == std::string::npos || line.compare(word, 7, "include") != 0) return "";
  const std::size_t quote = line.find_first_not_of(" \t", word + 7);
  if (quote == std::string::npos || line[quote] != '"') return "";
  const std::size_t slash = line.find('/', quote + 1);
  const std::size_t end = line.find('"', quote + 1);
  if (slash == std::string::npos || end == std::string::npos || slash > end) return "";
  return line.substr(quote + 1, slash - quote - 1);
}

const std::map<std::string, int> kLayer = {
    {"platform", 0}, {"screen", 1}, {"engine", 1},      {"dictionary", 2},
    {"lists", 3},    {"accessories", 3}, {"editor", 4}, {"shell", 5},
};

TEST(LayersTest, NoFolderIncludesAHeaderOfAFolderAboveOrBesideIt) {
  const std::filesystem::path src = std::filesystem::path(QW_SOURCE_DIR) / "src";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    const std::string extension = entry.path().extension().string();
    if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
    const std::string folder = std::filesystem::relative(entry.path(), src).begin()->string();
    const auto own = kLayer.find(folder);
    ASSERT_NE(own, kLayer.end()) << "a folder of src/ without a layer: " << folder;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string used = IncludedFolder(line);
      const auto layer = kLayer.find(used);
      if (layer == kLayer.end()) continue;  // not a folder of src/
      EXPECT_TRUE(used == folder || layer->second < own->second)
          << std::filesystem::relative(entry.path(), src).string() << ":" << number << " (" << folder
          << ") includes a header of " << used;
    }
  }
  EXPECT_GT(files, 50) << "the sources were not found under " << src;
}

}  // namespace
