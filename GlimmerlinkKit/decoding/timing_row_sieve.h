#pragma once
// Where in a pixel row the add-on's timing row could lie, decided on the row's bits before any
// run is built. Random content holds a thousand runs a row; building and testing them all costs
// many times a copy of the frame, while almost every stretch of it breaks a rule that the bits
// alone can show. Internal to the decoder.

#include "GlimmerlinkKit/decoding/bright_scan.h"

#include <cstdint>
#include <vector>

namespace glimmerlink::detail {

// Pixels [from, to) of a row: `from` and `to` are run starts (or 0 and the width).
struct Span {
    int64_t from;
    int64_t to;
};

// Every span whose runs could hold 65 runs passing the evenness test, with the runs just
// before and after them, left to right and apart. No sequence that passes lies outside them.
class TimingRowSieve {
public:
    void sift(const RowBits& bits, std::vector<Span>& spans);

private:
    bool manyWidePairs(const RowBits& bits, int64_t from, int64_t to);
    bool narrowRowPossible(const RowBits& bits, int64_t from, int64_t to);

    std::vector<uint64_t> m_wide5, m_wide6, m_ones;  // per word, starts of such runs
    std::vector<int32_t> m_starts, m_wide;          // per word, running totals
};

} // namespace glimmerlink::detail
