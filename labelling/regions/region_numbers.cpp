#include "regions/region_numbers.hpp"

std::size_t numberRoots(LabelTable& table)
{
    int* const entries = table.entries.get();
    int regions = 0;
    for (int label = 1; label < table.count; ++label)
        if (entries[label] == 0) // a root, and not a dropped one
            entries[label] = -++regions;
    return static_cast<std::size_t>(regions);
}
