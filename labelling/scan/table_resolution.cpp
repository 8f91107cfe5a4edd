#include "scan/table_resolution.hpp"

namespace {

// Resolves the entries of labels begin to end - 1.
void resolveEntries(int* entries, int begin, int end)
{
    for (int label = begin; label < end; ++label)
    {
        const int parent = entries[label];
        if (parent != 0 && entries[parent] != 0)
            entries[label] = entries[parent];
    }
}

} // namespace

void resolveLabels(LabelTable& table)
{
    // Every entry points to a smaller label, whose entry is already its root's
    // or 0 when it is the root. Roots are only read, sixteen at a time where
    // they come in a row.
    constexpr int kBlock = 16;
    int* const entries = table.entries.get();
    const int count = table.count;
    int label = 1;
    for (; label + kBlock <= count; label += kBlock)
    {
        int any = 0;
        for (int i = 0; i < kBlock; ++i)
            any |= entries[label + i];
        if (any != 0)
            resolveEntries(entries, label, label + kBlock);
    }
    resolveEntries(entries, label, count);
}
