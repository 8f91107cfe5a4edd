#include "scan/table_resolution.hpp"

#include "common/parallel_runs.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace {

// Resolves the entries of labels begin to end - 1, whose parents from
// `first` on are resolved already; a parent below `first`, in another
// stripe, is left as it is and kept in `outside`.
void resolveEntries(int* entries, int first, int begin, int end, std::vector<int>& outside)
{
    for (int label = begin; label < end; ++label)
    {
        const int parent = entries[label];
        if (parent == 0)
            continue;
        if (parent < first)
            outside.push_back(parent);
        else if (entries[parent] != 0)
            entries[label] = entries[parent];
    }
}

// The labels begin to end - 1, roots read sixteen at a time where they come
// in a row.
void resolveRange(int* entries, int begin, int end, std::vector<int>& outside)
{
    constexpr int kBlock = 16;
    int label = begin;
    for (; label + kBlock <= end; label += kBlock)
    {
        int any = 0;
        for (int i = 0; i < kBlock; ++i)
            any |= entries[label + i];
        if (any != 0)
            resolveEntries(entries, begin, label, label + kBlock, outside);
    }
    resolveEntries(entries, begin, label, end, outside);
}

// The roots of the labels of other stripes that a stripe's entries point
// at, stripe by stripe from the top, each stripe's from the roots of those
// above it; `outside[k]` sorted, `roots[k]` beside it.
void rootsOutside(const int* entries, const std::vector<int>& begins, std::vector<std::vector<int>>& outside,
                  std::vector<std::vector<int>>& roots)
{
    for (std::size_t k = 0; k < begins.size(); ++k)
    {
        std::sort(outside[k].begin(), outside[k].end());
        outside[k].erase(std::unique(outside[k].begin(), outside[k].end()), outside[k].end());
        roots[k].resize(outside[k].size());
        for (std::size_t i = 0; i < outside[k].size(); ++i)
        {
            const int label = outside[k][i];
            const std::size_t j = static_cast<std::size_t>(std::upper_bound(begins.begin(), begins.end(), label) -
                                                           begins.begin()) - 1;
            const int entry = entries[label];
            if (entry == 0 || entry >= begins[j])
                roots[k][i] = entry == 0 ? label : entry;
            else
            {
                const auto at = std::lower_bound(outside[j].begin(), outside[j].end(), entry);
                if (j >= k || at == outside[j].end() || *at != entry)
                    throw std::logic_error("resolveLabels: a stripe's entry points at no root above");
                roots[k][i] = roots[j][static_cast<std::size_t>(at - outside[j].begin())];
            }
        }
    }
}

// A table of stripes: each stripe's labels resolved within it at once, then
// the roots its entries reach in the stripes above found in order, then
// every entry that points above pointed at its root, the stripes at once.
void resolveStripes(LabelTable& table)
{
    int* const entries = table.entries.get();
    const std::vector<int>& begins = table.stripeBegins;
    const unsigned stripes = static_cast<unsigned>(begins.size());
    const auto endOf = [&](unsigned k) { return k + 1 < stripes ? begins[k + 1] : table.count; };
    const bool worthThreads = static_cast<std::size_t>(table.count) >= kThreadWork;
    std::vector<std::vector<int>> outside(stripes);
    runInParallel(stripes, worthThreads, [&](unsigned k) { resolveRange(entries, begins[k], endOf(k), outside[k]); });
    std::vector<std::vector<int>> roots(stripes);
    rootsOutside(entries, begins, outside, roots);
    runInParallel(stripes, worthThreads, [&](unsigned k) {
        if (outside[k].empty())
            return;
        for (int label = begins[k]; label < endOf(k); ++label)
        {
            const int entry = entries[label];
            if (entry != 0 && entry < begins[k])
                entries[label] = roots[k][static_cast<std::size_t>(
                    std::lower_bound(outside[k].begin(), outside[k].end(), entry) - outside[k].begin())];
        }
    });
}

} // namespace

void resolveLabels(LabelTable& table)
{
    // Every entry points to a smaller label, whose entry is already its root's
    // or 0 when it is the root.
    if (table.stripeBegins.size() > 1)
    {
        resolveStripes(table);
        return;
    }
    std::vector<int> outside; // none: every label is in the one stripe
    resolveRange(table.entries.get(), 1, table.count, outside);
}
