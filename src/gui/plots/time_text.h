// Text of an integration time for the read-only display of the options bar.
#pragma once

#include <QString>

namespace station::gui {

// Below 1000 µs: the number and " µs"; below 1000000 µs: milliseconds with two decimals and
// " ms"; otherwise seconds with three decimals and " s".
QString format_time(long long microseconds);

}  // namespace station::gui
