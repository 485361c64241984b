// qw_engine_peer: another program using the record manager, for the
// multi-process tests. Reads one command a line from standard input, runs it
// through CallRecordManager and answers one line (status first) on standard
// output:
//
//   open SLOT PATH MODE | close SLOT | insert SLOT HEX | update SLOT HEX |
//   delete SLOT | get OP SLOT KEY HEXKEY (answers "STATUS HEXRECORD") |
//   begin [KEYNO] | end | abort | timeout MS
//   inserts SLOT FIRST COUNT   inserts stream records FIRST, FIRST+1, ...,
//                              answering "ok ID" after each that answered 0
//   transactions A B SEED COUNT  runs COUNT small transactions over the files
//                              of slots A and B, answering "committed K" after
//                              each End that answered 0
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "dictionary/record_manager.h"
#include "engine/sqlite/engine.h"
#include "stream_record.h"
#include "test_files.h"

namespace qw {
namespace {

using qw::testing::Hex;
using qw::testing::StreamRecord;

PositionBlock blocks[8];

std::string Unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::int16_t Call(std::int16_t op, int slot, std::string& data, std::string& key,
                  std::int16_t keyNumber) {
  auto length = static_cast<std::uint16_t>(data.size());
  const std::int16_t status =
      CallRecordManager(op, blocks[slot], data.data(), length, key, keyNumber);
  data.resize(length);
  return status;
}

std::int16_t Simple(std::int16_t op, int slot, std::string data = std::string(),
                    std::int16_t keyNumber = 0) {
  std::string key = "  ";
  return Call(op, slot, data, key, keyNumber);
}

void Say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void RunTransactions(int a, int b, unsigned seed, long count) {
  std::mt19937 random(seed);
  std::uint32_t next = 1;
  for (long k = 1; k <= count; ++k) {
    const int size = 1 + static_cast<int>(random() % 8);
    if (Simple(kOpBeginTransaction, a) != 0) return Say("fail begin");
    for (int i = 0; i < size; ++i, ++next) {
      for (int slot : {a, b}) {
        if (Simple(kOpInsert, slot, StreamRecord(next, 0)) != 0) return Say("fail insert");
      }
    }
    // The counter record, id 0, holds the number of the last transaction.
    for (int slot : {a, b}) {
      std::string data(16, '\0');
      std::string key = StreamRecord(0, 0).substr(0, 4);
      if (Call(kOpGetEqual, slot, data, key, 0) != 0) return Say("fail counter");
      if (Simple(kOpUpdate, slot, StreamRecord(0, static_cast<std::uint64_t>(k))) != 0) {
        return Say("fail update");
      }
    }
    if (Simple(kOpEndTransaction, a) != 0) return Say("fail end");
    Say("committed " + std::to_string(k));
  }
}


int Main() {
  for (PositionBlock& block : blocks) block.fill(' ');
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    int slot = 0;
    if (command == "open") {
      std::string path;
      int mode = 0;
      in >> slot >> path >> mode;
      std::string key = path + '\0';
      std::string data;
      Say(std::to_string(Call(kOpOpen, slot, data, key, static_cast<std::int16_t>(mode))));
    } else if (command == "close") {
      in >> slot;
      Say(std::to_string(Simple(kOpClose, slot)));
    } else if (command == "insert" || command == "update") {
      std::string hex;
      in >> slot >> hex;
      Say(std::to_string(Simple(command == "insert" ? kOpInsert : kOpUpdate, slot, Unhex(hex))));
    } else if (command == "delete") {
      in >> slot;
      Say(std::to_string(Simple(kOpDelete, slot)));
    } else if (command == "get") {
      int op = 0;
      int keyNumber = 0;
      std::string hex;
      in >> op >> slot >> keyNumber >> hex;
      std::string key = Unhex(hex);
      std::string data(4096, '\0');
      const std::int16_t status = Call(static_cast<std::int16_t>(op), slot, data, key,
                                       static_cast<std::int16_t>(keyNumber));
      Say(std::to_string(status) + " " + (status == 0 ? Hex(data) : ""));
    } else if (command == "begin") {
      int keyNumber = 0;
      in >> keyNumber;
      Say(std::to_string(Simple(kOpBeginTransaction, 0, std::string(), static_cast<std::int16_t>(keyNumber))));
    } else if (command == "end") {
      Say(std::to_string(Simple(kOpEndTransaction, 0)));
    } else if (command == "abort") {
      Say(std::to_string(Simple(kOpAbortTransaction, 0)));
    } else if (command == "timeout") {
      int ms = 0;
      in >> ms;
      qw::engine::Engine::Process()->SetBusyTimeout(ms);
      Say("0");
    } else if (command == "inserts") {
      long first = 0;
      long count = 0;
      in >> slot >> first >> count;
      for (long id = first; id < first + count; ++id) {
        const std::int16_t status =
            Simple(kOpInsert, slot, StreamRecord(static_cast<std::uint32_t>(id), 0));
        if (status != 0) {
          Say("fail " + std::to_string(status));
          break;
        }
        Say("ok " + std::to_string(id));
      }
    } else if (command == "transactions") {
      int a = 0;
      int b = 0;
      unsigned seed = 0;
      long count = 0;
      in >> a >> b >> seed >> count;
      RunTransactions(a, b, seed, count);
    } else if (command == "quit") {
      break;
    } else {
      Say("unknown");
    }
  }
  return 0;
}

}  // namespace
}  // namespace qw

int main() { return qw::Main(); }
