// The schema of config.yaml: its sections and their keys, the type, default
// and accepted values of every key, and the reading of a loaded YAML tree
// into a CollectConfig. Whatever the tree holds that the schema does not
// accept (an unknown or misspelt section or key, a value of the wrong type
// or out of its range, a malformed topology element) keeps its default and
// is named in a warning.
#pragma once

#include <yaml-cpp/yaml.h>

#include <array>

#include "utils/config.h"

namespace ostprof {

// The sections of config.yaml in the order they are read.
inline constexpr std::array<const char*, 6> CONFIG_SECTIONS = {"common", "macro",  "micro",
                                                               "hotspot", "spe", "pa_topology"};

// Reads `root` (a mapping of sections, or an empty node for all defaults).
// Throws YamlValueError for a value whose explicit tag does not fit its text
// and YAML::Exception for a tree yaml-cpp cannot walk; the caller names the
// file. The record's `path` is left at its default.
CollectConfig read_collect_config(const YAML::Node& root);

}  // namespace ostprof
