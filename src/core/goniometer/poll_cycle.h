// The queries of one poll cycle of the goniometer window, shared with the command-line tool so
// that both ask the controller the same way: "P10" "P20" "P30", every 21st cycle (counter above
// 20) "runtime1".."runtime3", then "P1" "PE" "P2" "P3" and "getSpeed1".."getSpeed3".
// Window thread (or the tool's main thread) only.
#pragma once

#include "goniometer/new_goniometr.h"

namespace station::goniometer {

// The poll counter starts here, so the first cycle also asks for the run times.
inline constexpr int poll_counter_start = 50;
inline constexpr int poll_runtime_after = 20;
inline constexpr double poll_period = 0.1;  // s

enum class poll_part { custom, run_times, global, speeds };

// Queues the part's queries.
void queue_poll_part(new_goniometr& d, poll_part part);
// One whole cycle (no refreshes): returns whether the run times were asked; counts the counter.
bool queue_poll_cycle(new_goniometr& d, int& counter);

}  // namespace station::goniometer
