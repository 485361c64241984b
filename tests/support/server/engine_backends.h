// The two engines behind one face, for the tests that run the same cases on
// both: the SQLite engine on files in a fresh directory, and the server
// engine in a fresh schema of the test server. Both have the same
// operations, so the cases are templates over the backend.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/server/server_engine.h"
#include "engine/sqlite/engine.h"
#include "test_files.h"
#include "test_server.h"

namespace qw::testing {

struct SqliteBackend {
  using EngineType = engine::Engine;
  static constexpr bool kServer = false;
  static bool Available() { return true; }

  void Start() { engine = engine::Engine::Process(); }
  EngineType& e() { return *engine; }
  // The name that Create and Open take for the file `file`.
  std::string Name(const std::string& file) const { return dir.File(file); }
  // A file of that name that is not a record file; its bytes, to compare.
  void MakeForeign(const std::string& file) { WriteBytes(Name(file), Foreign()); }
  std::string ForeignContent(const std::string& file) const {
    return ReadBytes(Name(file));
  }
  static std::string Foreign() { return std::string(4096, 'x'); }

  TempDir dir;
  engine::Engine* engine = nullptr;
};

struct ServerBackend {
  using EngineType = engine::ServerEngine;
  static constexpr bool kServer = true;
  static bool Available() { return TestServerAvailable(); }

  void Start() {
    schema = std::make_unique<TestSchema>();
    engine = schema->Connect();
    ASSERT_NE(engine, nullptr);
  }
  EngineType& e() { return *engine; }
  std::string Name(const std::string& file) const { return file; }
  void MakeForeign(const std::string& file) {
    auto raw = schema->Raw();
    const std::string table = Quoted(raw->get(), file);
    EXPECT_EQ(raw->Run("CREATE TABLE " + table + " (id integer, data bytea); INSERT INTO " +
                       table + " VALUES (1, 'x')"),
              "");
  }
  std::string ForeignContent(const std::string& file) const {
    auto raw = schema->Raw();
    return raw->Run("SELECT string_agg(id || ':' || encode(data, 'hex'), ',') FROM " +
                    Quoted(raw->get(), file));
  }
  static std::string Quoted(PGconn* conn, const std::string& name) {
    char* q = PQescapeIdentifier(conn, name.data(), name.size());
    std::string out = q ? q : "";
    PQfreemem(q);
    return out;
  }

  std::unique_ptr<TestSchema> schema;
  std::unique_ptr<engine::ServerEngine> engine;
};

struct BackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kServer ? "Server" : "Sqlite";
  }
};

// Short forms of the engine operations, for either engine.
namespace on {

template <class E>
std::int16_t Create(E& e, const std::string& name, const std::string& creation) {
  return e.Create(name, creation.data(), static_cast<std::uint16_t>(creation.size()));
}

template <class E>
std::int16_t Insert(E& e, engine::Block& block, const std::string& record,
                    std::int8_t key = 0) {
  return e.Insert(block, record.data(), static_cast<std::uint16_t>(record.size()), key);
}

template <class E>
std::int16_t Update(E& e, engine::Block& block, const std::string& record) {
  return e.Update(block, record.data(), static_cast<std::uint16_t>(record.size()));
}

// A Get with a data buffer of `bufferSize` bytes and the key buffer `key`.
template <class E>
GetResult Get(E& e, engine::Find how, engine::Block& block, std::int8_t keyNumber,
              std::string key, std::uint16_t bufferSize = 4096) {
  GetResult result;
  std::string buffer(bufferSize, '\x55');
  result.length = bufferSize;
  result.status = e.Get(how, block, buffer.data(), result.length, key, keyNumber);
  if (result.status == 0) result.record = buffer.substr(0, result.length);
  result.key = key;
  return result;
}

// Every record of an open file in the order of `keyNumber`.
template <class E>
std::vector<std::string> Walk(E& e, engine::Block& block, int keyNumber = 0) {
  engine::Layout layout;
  EXPECT_EQ(e.Describe(block, layout), 0);
  std::vector<std::string> records;
  std::string key = engine::LowestRawKey(layout.keys[static_cast<std::size_t>(keyNumber)]);
  engine::Find how = engine::Find::kGreaterOrEqual;
  for (;;) {
    GetResult r = Get(e, how, block, static_cast<std::int8_t>(keyNumber), key);
    if (r.status != 0) {
      EXPECT_EQ(r.status, 9) << "the walk ends";
      break;
    }
    records.push_back(r.record);
    key = r.key;
    how = engine::Find::kNext;
  }
  return records;
}

}  // namespace on
}  // namespace qw::testing
