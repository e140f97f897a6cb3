// The control language of the simulated goniometer controller, one command per line, each
// starting with "gonio" (the simulator process routes those lines here). Each returns one
// answer line: "ok", "ok <detail>" or "error: <reason>".
//
//   gonio help                        the list below
//   gonio status                      positions, latch, light and faults in one line
//   gonio silent|garbage|merge|text-after-codes on|off
//   gonio split N [PAUSE] | split off each line in N pieces PAUSE s apart (default 0.05)
//   gonio slow SECONDS                extra delay before every line (0 = off)
//   gonio stuck 1|2|3|off             an axis that does not move (1 gamma, 2 bench, 3 C)
//   gonio slip FRACTION               the gamma encoder lags the motor by this fraction (0 = off)
//   gonio faults off                  every switch above off
//   gonio unplug | plug               pull the USB cable / plug it back (a new pty)
//   gonio reset                       power cycle of the controller (boot codes)
//   gonio safety main|aux|release     press the main or the additional safety button / release both
//   gonio luminaire lambert|uniform|asym A   the luminaire's intensity shape
//   gonio aim DEGREES                 gamma at which the luminaire's axis points at the sensor
//   gonio place 1|2|3 POSITION        put an axis there at once (global position)
//   gonio fast on|off                 pacing off / on
//
// Threads: like the simulator's members.
#pragma once

#include <string>
#include <string_view>

namespace station::sim {

class goniometer_sim;
class goniometer_light;

std::string goniometer_control_help();
// `light` may be null (no spectrometer to light).
std::string apply_goniometer_control(goniometer_sim& sim, goniometer_light* light, std::string_view line);

}  // namespace station::sim
