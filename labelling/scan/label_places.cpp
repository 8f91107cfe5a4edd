#include "scan/label_places.hpp"

#include "common/parallel_runs.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

// A region's labels all come after its root, and in a table of stripes a
// stripe's labels after those of the stripes above, so each stripe's labels
// can be placed on their own once three things are known: the size of every
// region, where the regions whose roots are in each stripe begin, and for a
// region whose root lies above a stripe, how many of its segments the
// stripes before that one hold. Sizes are summed by stripe, a region's in the
// stripe of its root and what other stripes add kept aside; the few regions
// that reach into a stripe from above are then counted on this thread, in
// the stripes' order.

namespace {

// A stripe's part of the work: its labels [begin, end), and what it adds to
// or needs of the regions whose roots lie above it, ascending by root.
struct StripeLabels
{
    int begin = 0;
    int end = 0;
    std::vector<std::pair<int, std::uint32_t>> above; // root: its segments here, then its first place here
    std::size_t regionSegments = 0; // those of the regions rooted here
    std::size_t first = 0;          // where they begin
    std::uint64_t firstWord = 0;    // its region starts in its first and last words
    std::uint64_t lastWord = 0;
};

bool isDropped(const LabelTable& table, int root)
{
    return table.entries[static_cast<std::size_t>(root)] == kDroppedRoot;
}

// Step 1: the regions' sizes, in `size` for roots in the stripe.
void sumSizes(const LabelTable& table, const ZeroedArray<std::uint32_t>& place, ZeroedArray<std::uint32_t>& size,
              StripeLabels& stripe)
{
    std::unordered_map<int, std::uint32_t> above;
    for (int label = stripe.begin; label < stripe.end; ++label)
    {
        const std::uint32_t segments = place[static_cast<std::size_t>(label)];
        const int root = rootOf(table, label);
        if (segments == 0 || isDropped(table, root))
            continue;
        if (root >= stripe.begin)
            size[static_cast<std::size_t>(root)] += segments;
        else
            above[root] += segments;
    }
    stripe.above.assign(above.begin(), above.end());
    std::sort(stripe.above.begin(), stripe.above.end());
}

// Step 2, on this thread: every region's whole size, and for each stripe the
// segments of the regions from above in the stripes before it.
void countAbove(std::vector<StripeLabels>& stripes, ZeroedArray<std::uint32_t>& size)
{
    for (StripeLabels& stripe : stripes)
        for (auto& [root, segments] : stripe.above)
        {
            std::uint32_t& whole = size[static_cast<std::size_t>(root)];
            const std::uint32_t before = whole;
            whole += segments;
            segments = before;
        }
}

// Step 3: each region rooted in the stripe gets its place, `size` then
// holding it; the stripe's region starts are marked, those in its first and
// last words kept aside, which it may share with its neighbours.
void placeRegions(const LabelTable& table, ZeroedArray<std::uint32_t>& size, std::vector<std::uint64_t>& regionStarts,
                  StripeLabels& stripe)
{
    std::size_t next = stripe.first;
    const std::size_t firstWord = stripe.first / 64;
    const std::size_t lastWord = stripe.regionSegments > 0 ? (stripe.first + stripe.regionSegments - 1) / 64 : firstWord;
    for (int label = stripe.begin; label < stripe.end; ++label)
    {
        const int entry = table.entries[static_cast<std::size_t>(label)];
        if (!isRootEntry(entry) || entry == kDroppedRoot)
            continue;
        const std::uint32_t segments = size[static_cast<std::size_t>(label)];
        if (segments == 0)
            continue;
        const std::uint64_t bit = std::uint64_t(1) << (next % 64);
        if (next / 64 == firstWord)
            stripe.firstWord |= bit;
        else if (next / 64 == lastWord)
            stripe.lastWord |= bit;
        else
            regionStarts[next / 64] |= bit;
        size[static_cast<std::size_t>(label)] = static_cast<std::uint32_t>(next);
        next += segments;
    }
}

// Step 4: each label's place, after those before it in its region: the
// stripe's own regions' next places in `size`, the others' in `above`
// (which by then holds their first places in this stripe).
void placeStripeLabels(const LabelTable& table, ZeroedArray<std::uint32_t>& place, ZeroedArray<std::uint32_t>& size,
                       StripeLabels& stripe)
{
    for (int label = stripe.begin; label < stripe.end; ++label)
    {
        const std::uint32_t segments = place[static_cast<std::size_t>(label)];
        const int root = rootOf(table, label);
        if (segments == 0 || isDropped(table, root))
            continue;
        std::uint32_t& next =
            root >= stripe.begin
                ? size[static_cast<std::size_t>(root)]
                : std::lower_bound(stripe.above.begin(), stripe.above.end(), std::make_pair(root, std::uint32_t(0)))
                      ->second;
        place[static_cast<std::size_t>(label)] = next;
        next += segments;
    }
}

} // namespace

std::size_t placeLabels(const LabelTable& table, ZeroedArray<std::uint32_t>& place,
                        std::vector<std::uint64_t>& regionStarts, bool worthThreads)
{
    std::vector<StripeLabels> stripes;
    const std::vector<int> begins = table.stripeBegins.empty() ? std::vector<int>{1} : table.stripeBegins;
    for (std::size_t k = 0; k < begins.size(); ++k)
        stripes.push_back(StripeLabels{begins[k], k + 1 < begins.size() ? begins[k + 1] : table.count, {}});
    const unsigned count = static_cast<unsigned>(stripes.size());
    ZeroedArray<std::uint32_t> size = makeZeroedArray<std::uint32_t>(static_cast<std::size_t>(table.count));
    runInParallel(count, worthThreads, [&](unsigned k) { sumSizes(table, place, size, stripes[k]); });
    countAbove(stripes, size);
    runInParallel(count, worthThreads, [&](unsigned k) {
        for (int label = stripes[k].begin; label < stripes[k].end; ++label)
            if (isRootEntry(table.entries[static_cast<std::size_t>(label)]) && !isDropped(table, label))
                stripes[k].regionSegments += size[static_cast<std::size_t>(label)];
    });
    std::size_t total = 0;
    for (StripeLabels& stripe : stripes)
    {
        stripe.first = total;
        total += stripe.regionSegments;
    }
    runInParallel(count, worthThreads, [&](unsigned k) { placeRegions(table, size, regionStarts, stripes[k]); });
    for (const StripeLabels& stripe : stripes)
        if (stripe.regionSegments > 0)
        {
            regionStarts[stripe.first / 64] |= stripe.firstWord;
            regionStarts[(stripe.first + stripe.regionSegments - 1) / 64] |= stripe.lastWord;
        }
    // Before the stripes move their own regions' places on.
    for (StripeLabels& stripe : stripes)
        for (auto& [root, before] : stripe.above)
            before += size[static_cast<std::size_t>(root)];
    runInParallel(count, worthThreads, [&](unsigned k) { placeStripeLabels(table, place, size, stripes[k]); });
    return total;
}
