/*
 * Passes the program's record operations on to one engine held for the whole process. Each entry
 * point looks the current engine up anew, so a switch through UseRecordEngine takes effect with
 * the next call. Numeric codes for operations, open modes and transaction kinds are turned into
 * the engine's own terms here, while a batch goes through as it is. Opening a server place
 * connects first and installs the engine only on success, so a failed attempt leaves the earlier
 * engine working.
 */
#include "dictionary/record_manager.h"

#include <cstring>
#include <filesystem>

#include "engine/server/server_engine.h"
#include "engine/sqlite/engine.h"

namespace qw {

namespace {


// The file name in a key buffer: the bytes before the first NUL.
std::string FileName(const std::string& keyBuffer) {
  // A buffer without a NUL gives its whole length, as find then answers npos.
  return keyBuffer.substr(0, keyBuffer.find('\0'));
}

// The engine's mode for the key number of Open; a number of no mode goes
// as it is, for the engine to refuse (88).
std::int8_t EngineMode(std::int8_t key) {
  switch (key) {
    case kNormalOpen: return engine::kNormalMode;
    case kReadOnlyOpen: return engine::kReadOnlyMode;
    case kExclusiveOpen: return engine::kExclusiveMode;
    default: return key;
  }
}

// The engine's transaction mode for the key number of Begin Transaction.
engine::TransactionMode EngineTransaction(std::int8_t key) {
  switch (key) {
    case kReadTransaction: return engine::TransactionMode::kRead;
    case kCreateTransaction: return engine::TransactionMode::kCreate;
    default: return engine::TransactionMode::kWrite;
  }
}

// Owns the installed engine. Empty stands for the local files' engine, which is reached by plain
// pointer and not deleted here.
std::unique_ptr<engine::RecordEngine> installed;

// The engine every call goes to: the one installed, or the local files'.
engine::RecordEngine* Current() {
  if (installed != nullptr) return installed.get();
  return engine::Engine::Process();
}

}  // namespace

// Uses the form of file_size that reports through an error code, so a missing file gives no bound
// instead of an exception.
std::uintmax_t DictionaryPlace::MostBytesOf(const std::string& file) const {
  if (server_) return UINTMAX_MAX;
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(file, error);
  return error ? UINTMAX_MAX : bytes;
}

PlaceOpened OpenDictionaryPlace(const DictionaryPlace& place, const std::function<bool()>& giveUp) {
  // Answers 0 without looking at the directory, so one that does not exist is not noticed here.
  if (!place.server_) {
    UseRecordEngine(nullptr);
    return {};
  }
  engine::ServerEngine::Connected connected = engine::ServerEngine::Connect(place.where_, giveUp);
  if (connected.engine == nullptr) return {connected.status, "the server: " + connected.message};
  UseRecordEngine(std::move(connected.engine));
  return {};
}

void HideServerPassword(char* conninfo) {
  if (conninfo == nullptr) return;
  engine::ServerEngine::HoldPassword();
  engine::ServerEngine::HidePassword(conninfo);
}

void UseRecordEngine(std::unique_ptr<engine::RecordEngine> engine) {
  // The check goes with the calls: the engine that no longer gets them
  // keeps none.
  std::function<bool()> check;
  // Taken before the assignment below, which destroys an engine installed earlier.
  if (engine::RecordEngine* e = Current()) check = e->TakeInterruptCheck();
  installed = std::move(engine);
  // Current() is asked again because the assignment may have changed its answer: the new engine,
  // or the local files' one after a nullptr. If there was no check to take, the empty one set here
  // leaves the engine without any.
  if (engine::RecordEngine* e = Current()) e->SetInterruptCheck(std::move(check));
}

std::int16_t RemoveRecordFile(const std::string& name) {
  engine::RecordEngine* e = Current();
  if (e == nullptr) return engine::status::kInactive;
  return e->Remove(name);
}

void SetRecordManagerInterrupt(std::function<bool()> check) {
  // With no engine to hold it, the check is dropped, not kept for a later one.
  if (engine::RecordEngine* e = Current()) e->SetInterruptCheck(std::move(check));
}

std::int16_t CheckWritable(const PositionBlock& positionBlock) {
  engine::RecordEngine* e = Current();
  if (e == nullptr) return engine::status::kInactive;
  return e->CheckWritable(positionBlock);
}

bool TakeConnectionRestored() {
  engine::RecordEngine* e = Current();
  return e != nullptr && e->TakeReconnected();
}

// Asks the engine that is current now, not the one that ran the Open, so the answer has to be read
// before any switch of engines.
std::string LastOpenFaultPath() {
  engine::RecordEngine* e = Current();
  if (e == nullptr || e->LastOpenFault().status == engine::status::kOk) return {};
  return e->LastOpenFault().path;
}

std::string LastOpenFinding() {
  engine::RecordEngine* e = Current();
  if (e == nullptr || e->LastOpenFault().status == engine::status::kOk) return {};
  return e->LastOpenFault().finding;
}

std::int16_t CallRecordManager(std::int16_t operation, PositionBlock& positionBlock,
                               char* dataBuffer, std::uint16_t& dataLength,
                               std::string& keyBuffer, std::int16_t keyNumber) {
  engine::RecordEngine* e = Current();
  if (e == nullptr) return engine::status::kInactive;
  // The low byte is read as signed, so a caller's 254 (0xFE) and -2 both ask for the read-only
  // mode of Open.
  const auto key = static_cast<std::int8_t>(keyNumber & 0xFF);
  // Binds what the Get operations share, leaving only the way of finding to each case. Buffer,
  // length and key buffer go by reference, so the engine's results reach the caller directly.
  auto get = [&](engine::Find how) {
    return e->Get(how, positionBlock, dataBuffer, dataLength, keyBuffer, key);
  };
  switch (operation) {
    case kOpOpen:
      return e->Open(positionBlock, FileName(keyBuffer), EngineMode(key));
    case kOpClose:
      return e->Close(positionBlock);
    case kOpInsert:
      return e->Insert(positionBlock, dataBuffer, dataLength, key);
    case kOpUpdate:
      return e->Update(positionBlock, dataBuffer, dataLength);
    case kOpDelete:
      return e->Delete(positionBlock);
    case kOpGetEqual:
      return get(engine::Find::kEqual);
    case kOpGetNext:
      return get(engine::Find::kNext);
    case kOpGetGreater:
      return get(engine::Find::kGreater);
    case kOpGetGreaterOrEqual:
      return get(engine::Find::kGreaterOrEqual);
    case kOpGetLast:
      return get(engine::Find::kLast);
    case kOpCreate:
      return e->Create(FileName(keyBuffer), dataBuffer, dataLength);
    case kOpStat: {
      engine::Layout layout;
      if (const engine::Status st = e->Describe(positionBlock, layout); st != engine::status::kOk) return st;
      const std::string bytes = engine::CreateSpecBytes(layout);
      // Checked before the copy: on 22 neither the buffer nor `dataLength` has changed. Past this
      // test the size is at most a 16-bit length, so the cast below loses nothing.
      if (bytes.size() > dataLength) return engine::status::kDataBuffer;
      std::memcpy(dataBuffer, bytes.data(), bytes.size());
      dataLength = static_cast<std::uint16_t>(bytes.size());
      return engine::status::kOk;
    }
    case kOpBeginTransaction:
      return e->Begin(EngineTransaction(key));
    case kOpEndTransaction:
      return e->End();
    case kOpAbortTransaction:
      return e->Abort();
    default:
      return engine::status::kBadOperation;
  }
}

// Each request's own status is left in `requests`. When 20 is returned the requests were not
// touched, so their statuses tell nothing about this call.
std::int16_t CallRecordManagerBatch(std::vector<BatchRequest>& requests) {
  engine::RecordEngine* e = Current();
  if (e == nullptr) return engine::status::kInactive;
  return e->RunBatch(requests);
}

}  // namespace qw
