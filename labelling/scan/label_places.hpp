#pragma once

// Where each label's segments go in report order: regions one after another
// in ascending order of roots, each region's labels in ascending order.

#include "common/page_memory.hpp"
#include "scan/label_table.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// On entry `place` holds the segments per label; on return the place of
// each label's first segment, and `regionStarts` marks the first segment of
// every region. The regions whose roots are dropped are left out. The
// table's stripes (stripeBegins) are placed at once when `worthThreads`.
// Returns the segments placed.
std::size_t placeLabels(const LabelTable& table, ZeroedArray<std::uint32_t>& place,
                        std::vector<std::uint64_t>& regionStarts, bool worthThreads);
