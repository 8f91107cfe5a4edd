#pragma once

// How far a call has got, kept for a caller that shows it: set by the stages
// as they begin.

#include "labelling.hpp"

#include <cstdint>

// Sets the stage of a progress, when one is kept, and its steps.
inline void enterStage(LabellingProgress* progress, LabellingStage stage, std::uint64_t steps = 0)
{
    if (!progress)
        return;
    progress->done.store(0, std::memory_order_relaxed);
    progress->steps.store(steps, std::memory_order_relaxed);
    progress->stage.store(stage, std::memory_order_release);
}
