#pragma once

// The merge of parts that are in memory already, for the Python module; the
// merge of files is labelling.hpp's mergeParts.

#include "labelling.hpp"
#include "regions/region_record.hpp"

#include <cstdio>
#include <string>
#include <vector>

// Merges the parts whose bytes `parts` holds (`names` name them in what is
// wrong) as mergeParts does: the table to `out`, when given, and the kept
// regions' measures in number order to `kept`, when given. "" or one line
// that says what is wrong, and then nothing is written.
std::string mergePartsInMemory(const std::vector<std::string>& parts, const std::vector<std::string>& names,
                               const MergeOptions& options, std::FILE* out, std::vector<RegionMeasures>* kept);
