// The steps of a batch of writes (RecordEngine::RunBatch) that do not
// depend on where the records are kept: the checks of each request before
// it reaches storage, in the contract's order. Internal to the engines.
#pragma once

#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/record_engine.h"
#include "engine/status.h"

namespace qw::engine {

// The checks of `request` on a file of `layout` that can be written
// (kNotOpen and kAccessDenied come before): kBadKeyNumber; kDataBuffer;
// kKeyBufferShort; kNotModifiable. `raw`, `encoded` and `old` are scratch;
// after an Update that passed, `encoded` holds its record's keys' encoded
// values.
Status CheckBatchRequest(const BatchRequest& request, const Layout& layout, std::string& raw,
                         std::vector<std::string>& encoded, std::vector<std::string>& old);

// Marks the requests from `first` on as not run.
inline void MarkNotRun(std::vector<BatchRequest>& requests, std::size_t first) {
  for (std::size_t i = first; i < requests.size(); ++i) requests[i].status = status::kNotRun;
}

}  // namespace qw::engine
