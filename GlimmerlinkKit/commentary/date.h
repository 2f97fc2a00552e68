#pragma once
// Time as the commentary sees it. Watcher, gate and speech queue never read a clock of their
// own: they are handed one, so tests and the replay tool can run them on simulated time.

#include <chrono>
#include <functional>

namespace glimmerlink {

// Seconds as a double: the rules speak in fractions (19.9 s) and in exact boundaries (900 s).
using Seconds = std::chrono::duration<double>;
using Date = std::chrono::time_point<std::chrono::system_clock, Seconds>;
using Clock = std::function<Date()>;

// Earlier than any date a clock will report, so "long ago" comparisons always pass.
inline constexpr Date distantPast{Seconds{-62135596800.0}};  // 0001-01-01

inline Date wallClock()
{
    return std::chrono::time_point_cast<Seconds>(std::chrono::system_clock::now());
}

// Seconds from `earlier` to `later`.
inline double secondsBetween(Date earlier, Date later) { return (later - earlier).count(); }

} // namespace glimmerlink
