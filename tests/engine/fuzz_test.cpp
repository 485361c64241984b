// Thousands of damaged dictionary files through Open and every key's walk,
// normal and read-only: each case ends within its time and memory, answers
// only the statuses of the contract (Open 0 or 30, a walk 9 or 2), never
// reads a record twice in one walk, and leaves the directory as it was.
// Every other case damages the file under an open that already checked it,
// as damage in a file too large for the whole check would be met: there
// the reads' own checks must stop the walks.
//
// Each case is one of the three seeded dictionary files with one to four
// mutations: a flipped bit, a byte set, a run of zeroed bytes, a window
// copied from elsewhere in the file, or the file cut at a page boundary.
// A failing case prints its seed and number, to be kept among the damaged-file
// tests.
//
// QW_FUZZ_SEED picks the seed (a fixed one by default) and QW_FUZZ_CASES the
// number of cases (3,000 by default).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dictionary/record_manager.h"
#include "test_files.h"

namespace qw::testing {
namespace {

constexpr std::uint64_t kDefaultSeed = 20261221;
constexpr long kDefaultCases = 3000;
constexpr long kMemoryBoundKiB = 256 * 1024;
constexpr unsigned kSecondsPerCase = 20;

long FromEnvironment(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtol(text, nullptr, 0);
}

// Applies one to four mutations to `bytes`; what it did, for the report.
// Most land on bytes that are not zero: the pages are mostly free space,
// where damage changes nothing.
std::string Mutate(std::string& bytes, std::mt19937_64& random) {
  std::vector<std::size_t> used;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') used.push_back(i);
  }
  std::string done;
  const int count = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < count && !bytes.empty(); ++i) {
    std::size_t at = random() % bytes.size();
    if (random() % 4 != 0 && !used.empty()) at = std::min(used[random() % used.size()], bytes.size() - 1);
    switch (random() % 9) {
      case 0:
      case 1:
      case 2: {
        const int bit = static_cast<int>(random() % 8);
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
        done += " flip " + std::to_string(at) + "." + std::to_string(bit);
        break;
      }
      case 3:
      case 4: {
        const auto value = static_cast<char>(random());
        bytes[at] = value;
        done += " set " + std::to_string(at);
        break;
      }
      case 5:
      case 6: {
        const std::size_t run = std::min<std::size_t>(1 + random() % 16, bytes.size() - at);
        bytes.replace(at, run, std::string(run, '\0'));
        done += " zero " + std::to_string(at) + "+" + std::to_string(run);
        break;
      }
      case 7: {
        const std::size_t from = random() % bytes.size();
        const std::size_t run =
            std::min<std::size_t>({64, bytes.size() - at, bytes.size() - from});
        bytes.replace(at, run, bytes.substr(from, run));
        done += " copy " + std::to_string(from) + ">" + std::to_string(at);
        break;
      }
      default: {
        const std::size_t pages = bytes.size() / 4096;
        if (pages > 1) {
          bytes.resize((1 + random() % (pages - 1)) * 4096);
          done += " cut " + std::to_string(bytes.size());
        }
        break;
      }
    }
  }
  return done;
}

// True when every walk in `walks` ("; key K: N ends S" each) ends with 9
// or 2, and there is at least one.
bool WalksEndWell(const std::string& walks) {
  if (walks.empty()) return false;
  for (std::size_t at = 0; at < walks.size();) {
    const std::size_t next = std::min(walks.find("; ", at + 1), walks.size());
    const std::string walk = walks.substr(at, next - at);
    const std::size_t ends = walk.rfind(" ends ");
    if (walk.rfind("; key ", 0) != 0 || ends == std::string::npos) return false;
    const std::string status = walk.substr(ends + 6);
    if (status != "9" && status != "2") return false;
    at = next;
  }
  return true;
}

// Open answers 0 or 30; each walk ends with 9 or 2.
bool Allowed(const std::string& outcome) {
  if (outcome == "open 30") return true;
  return outcome.rfind("open 0;", 0) == 0 && WalksEndWell(outcome.substr(6));
}

// The walks of a file damaged under an open: each ends with 9 or 2.
bool AllowedUnderOpen(const std::string& outcome) {
  const std::string head = "under open";
  return outcome.rfind(head, 0) == 0 && WalksEndWell(outcome.substr(head.size()));
}

TEST(FuzzTest, DamagedDictionariesAreRefusedOrReadInOrderAndLeftAsTheyWere) {
  const auto seed = static_cast<std::uint64_t>(FromEnvironment("QW_FUZZ_SEED", kDefaultSeed));
  const long cases = FromEnvironment("QW_FUZZ_CASES", kDefaultCases);
  TempDir seeded;
  SeedDictionary(seeded);
  const char* names[] = {"FILE.DDF", "FIELD.DDF", "INDEX.DDF"};
  std::string files[3];
  for (int i = 0; i < 3; ++i) files[i] = ReadBytes(seeded.File(names[i]));

  TempDir dir;
  const std::string path = dir.File("CASE.DDF");
  std::mt19937_64 random(seed);
  std::map<std::string, long> tally;
  long slowestMs = 0;
  long largestKiB = 0;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < cases; ++n) {
    const int which = static_cast<int>(random() % 3);
    std::string bytes = files[which];
    const std::string mutations = Mutate(bytes, random);
    const bool underOpen = n % 2 == 1;
    if (underOpen) BumpChangeCounter(bytes);
    WriteBytes(path, bytes);
    const auto before = Snapshot(dir.path());
    const auto caseStart = std::chrono::steady_clock::now();
    const BoundedRun run = RunBounded(
        [&] {
          if (!underOpen) return OpenAndWalk(path, 0) + " / " + OpenAndWalk(path, -2);
          WriteBytes(path, files[which]);
          PositionBlock block = FreshBlock();
          if (OpenFile(block, path) != 0) return std::string("the good file did not open");
          WriteBytes(path, bytes);
          return "under open" + WalkEveryKey(block);
        },
        kSecondsPerCase);
    slowestMs = std::max<long>(
        slowestMs, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - caseStart)
                                         .count()));
    largestKiB = std::max(largestKiB, run.peakKiB);
    const std::string where = "seed " + std::to_string(seed) + " case " + std::to_string(n) +
                              ": " + names[which] + mutations;
    ASSERT_TRUE(run.finished) << where << ": hung or crashed";
    ASSERT_LT(run.peakKiB, PeakKiB() + kMemoryBoundKiB) << where << ": memory ran away";
    ASSERT_TRUE(Snapshot(dir.path()) == before) << where << ": the directory changed";
    if (underOpen) {
      EXPECT_TRUE(AllowedUnderOpen(run.answer)) << where << ": " << run.answer;
      ++tally[run.answer.find("ends 2") != std::string::npos ? "under an open, a walk stopped with 2"
                                                             : "under an open, read whole"];
      continue;
    }
    const std::size_t slash = run.answer.find(" / ");
    ASSERT_NE(slash, std::string::npos) << where << ": " << run.answer;
    const std::string normal = run.answer.substr(0, slash);
    const std::string readOnly = run.answer.substr(slash + 3);
    EXPECT_TRUE(Allowed(normal)) << where << ": " << normal;
    EXPECT_EQ(readOnly, normal) << where << ": both opens see the same file";
    ++tally[normal.rfind("open 30", 0) == 0               ? "refused at open"
            : normal.find("ends 2") != std::string::npos ? "opened, a walk stopped with 2"
                                                         : "opened, read whole"];
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld damaged files (seed %llu) in %.1f s, slowest case %ld ms, largest %ld KiB\n",
              cases, static_cast<unsigned long long>(seed), seconds, slowestMs, largestKiB);
  for (const auto& [what, count] : tally) std::printf("  %s: %ld\n", what.c_str(), count);
}

}  // namespace
}  // namespace qw::testing
