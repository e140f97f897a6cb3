// The simulator's control language, one command per line, as the simulator process reads it from
// its standard input or control socket (tests may call it directly). Each command returns one
// answer line: "ok", "ok <detail>" or "error: <reason>".
//
//   help                      the list below
//   status                    state, light and faults in one line
//   silent on|off             no replies (commands are still carried out)
//   garbage on|off            every reply garbled to random bytes of the same length
//   split N [PAUSE]           each reply written in N pieces PAUSE s apart (default 0.05); split off
//   merge on|off              replies held back and written two at a time
//   slow SECONDS              extra delay before every reply (0 = off)
//   bad-length on|off         frame replies carry the length field 579 instead of 578
//   foreign-id on|off         "I" answered without "SPEKTROMETR"
//   faults off                every switch above off
//   unplug | plug             pull the USB cable / plug it back (pty and in-memory links)
//   wifi-off | wifi-on        take the TCP server off the air / back on (its port is kept)
//   drop-tcp                  close the current TCP connection only
//   illuminance LX            illuminance at the sensor
//   source a | planck K | flat  spectral shape (CIE A, Planck radiator at K kelvin, equal energy)
//   source file PATH          spectral irradiance from a table (nm, W m^-2 nm^-1 per row), as it is
//   filter PATH | filter off  a filter's transmission table (nm, 0 ... 1) in front of the sensor
//   dark CH A B               dark line of channel CH (1 or 2): A counts per us, B counts
//   noise SIGMA               dark noise in counts
//   fast on|off               pacing off / on
//
// Threads: like the simulator's members (any thread; not concurrently with start/stop calls).
#pragma once

#include <string>
#include <string_view>

namespace station::sim {

class spectrometer_sim;

std::string spectrometer_control_help();
std::string apply_spectrometer_control(spectrometer_sim& sim, std::string_view line);

}  // namespace station::sim
