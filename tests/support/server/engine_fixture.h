// The fixture of the tests that run the same cases on both engines
// (engine_backends.h): a fresh backend for each test, the blocks it opened
// closed at its end and any transaction it left aborted, and the files the
// cases start from.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract_cases.h"
#include "engine_backends.h"
#include "test_files.h"

namespace qw::testing {

template <class B>
class EngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (!B::Available()) GTEST_SKIP() << "no test server: run through ctest";
    backend_.Start();
  }
  void TearDown() override {
    if (!B::Available()) return;
    e().Abort();
    for (auto& block : blocks_) e().Close(*block);
  }

  typename B::EngineType& e() { return backend_.e(); }
  std::string Name(const std::string& file) const { return backend_.Name(file); }

  // A fresh position block, closed at the test's end if it is open then.
  engine::Block& NewBlock() {
    blocks_.push_back(std::make_unique<engine::Block>(FreshBlock()));
    return *blocks_.back();
  }
  engine::Block& Open(const std::string& file, std::int8_t mode = 0) {
    engine::Block& block = NewBlock();
    EXPECT_EQ(e().Open(block, Name(file), mode), 0) << file;
    return block;
  }
  engine::Block& CreateOpen(const std::string& file, const std::string& creation) {
    EXPECT_EQ(on::Create(e(), Name(file), creation), 0) << file;
    return Open(file);
  }
  // A FIELD.DDF with its 17 seed records, written in one transaction, under
  // the name `file`.
  engine::Block& SeededFields(const std::string& file = "FIELD.DDF") {
    engine::Block& block = CreateOpen(file, FieldDdfSpec());
    EXPECT_EQ(e().Begin(), 0);
    for (const SeedField& f : SeedFields()) EXPECT_EQ(on::Insert(e(), block, Field(f)), 0);
    EXPECT_EQ(e().End(), 0);
    return block;
  }

  B backend_;
  std::vector<std::unique_ptr<engine::Block>> blocks_;
};

using EngineBackends = ::testing::Types<SqliteBackend, ServerBackend>;

}  // namespace qw::testing
