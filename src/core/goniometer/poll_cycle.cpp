#include "goniometer/poll_cycle.h"

namespace station::goniometer {

void queue_poll_part(new_goniometr& d, poll_part part) {
    switch (part) {
        case poll_part::custom:
            d.get_position_01();
            d.get_position_02();
            d.get_position_03();
            break;
        case poll_part::run_times:
            d.get_time_ax_1();
            d.get_time_ax_2();
            d.get_time_ax_3();
            break;
        case poll_part::global:
            d.get_position_1();
            d.get_position_enkoder();
            d.get_position_2();
            d.get_position_3();
            break;
        case poll_part::speeds:
            d.get_speed_1();
            d.get_speed_2();
            d.get_speed_3();
            break;
    }
}

bool queue_poll_cycle(new_goniometr& d, int& counter) {
    queue_poll_part(d, poll_part::custom);
    const bool run_times = counter > poll_runtime_after;
    if (run_times) {
        queue_poll_part(d, poll_part::run_times);
        counter = 0;
    }
    queue_poll_part(d, poll_part::global);
    queue_poll_part(d, poll_part::speeds);
    ++counter;
    return run_times;
}

}  // namespace station::goniometer
