#pragma once
#include <chrono>

// A point in time after which an operation gives up. Passed down explicitly instead of a context.
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline DeadlineIn(std::chrono::steady_clock::duration d) { return Clock::now() + d; }
inline Deadline NoDeadline() { return Deadline::max(); }
