// The PA interval file pa_data.json: the protocol adapters' link bandwidth
// of one interval, labelled with the NUMA node, device, link, direction and
// path of the configured topology; rewritten after every interval when the
// configuration asks for it.
#pragma once

#include <optional>
#include <string>

#include "report/result_document.h"

namespace ostprof {

struct CollectConfig;

// Writes pa_data.json into `output` (or the current directory) from the
// document of one interval; nothing unless `save_pa_interval_data` is set.
// A failure to write is logged, never thrown.
void save_pa_interval_json(const ResultDocument& document, const CollectConfig* config,
                           const std::optional<std::string>& output, double timestamp);

}  // namespace ostprof
