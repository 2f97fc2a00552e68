#pragma once
// The grid search written out plainly, step by step, with none of the shortcuts of
// grid_search.cpp: every row's runs built in full, every start tested on its own, the pitch
// from a sorted list of pair means, the whole column built for the vertical test. Slow, and
// meant to be: it is the definition the fast search must match exactly, and the differential
// tests run both over the same frames. Not for use in the companion.

#include "GlimmerlinkKit/decoding/frame.h"

#include <optional>
#include <span>
#include <vector>

namespace glimmerlink::reference {

// The runs of equal brightness along pixel row `fixed` (row = true) or pixel column `fixed`.
std::vector<Run> runsAlong(const Frame& frame, int64_t fixed, bool row);

// What `glimmerlink::alternating` must answer.
std::optional<double> alternating(std::span<const Run> runs, int64_t start, int64_t count);

// What `glimmerlink::findGrid` must answer.
std::optional<Lock> findGrid(const Frame& frame);

} // namespace glimmerlink::reference
