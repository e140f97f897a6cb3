/*
 * Joins the line decoder to the moving head and manages how the station reaches them, by pty or
 * in-memory link. Each decoded packet passes through take, which applies the fault switches,
 * drives the head and then calls the hook. Callbacks are copied under the mutex and run outside
 * it, so they may register new ones.
 */
#include "sim/dmx_sim.h"

namespace station::sim {

// clock_ is declared before head_ and pty_, so both receive the resolved clock and not the null
// argument.
dmx_sim::dmx_sim(dmx_sim_config config, std::shared_ptr<station::clock> clock)
    : config_(config), clock_(clock ? std::move(clock) : default_clock_ptr()), head_(config.head, clock_),
      pty_(receiver_, clock_) {
    receiver_.on_frame([this](const dmx_packet& p, int length, double t) { take(p, length, t); });
}

dmx_sim::~dmx_sim() {
    // Closing the pty joins its thread, so it feeds no more packets into members about to go. The
    // link receivers capture this and are removed next.
    pty_.close();
    std::lock_guard l(m_);
    for (auto& e : links_) e.b->set_line_receiver(nullptr);
}

std::shared_ptr<station::link> dmx_sim::open_memory_link(double timeout) {
    receiver_.set_sampled_settings(false);
    receiver_.set_gap_is_break(false);
    auto ends = make_memory_link_pair(timeout);
    ends.a->pair().set_clock(clock_);
    ends.b->set_line_receiver([this](const station::line_event& e) { receiver_.line(e); });
    // While unplugged the caller still gets a link, but one that is already broken.
    if (!plugged_) ends.a->pair().break_link();
    std::lock_guard l(m_);
    links_.push_back(ends);
    return ends.a;
}

void dmx_sim::on_frame(dmx_receiver::frame_sink fn) {
    std::lock_guard l(m_);
    hook_ = std::move(fn);
}

void dmx_sim::take(const dmx_packet& p, int length, double t) {
    if (!faults_.drop_frames && !faults_.freeze) {
        if (faults_.garble_frames) {
            dmx_packet g = p;
            // Starts at 1 to leave the start code at 0; a slot of 0x0F becomes 0xF0.
            for (std::size_t i = 1; i < g.size(); ++i) g[i] = std::uint8_t(~g[i]);
            head_.frame(g, length);
        } else {
            head_.frame(p, length);
        }
    }
    dmx_receiver::frame_sink hook;
    {
        std::lock_guard l(m_);
        hook = hook_;
    }
    // The hook gets the packet as decoded, even when the head got an inverted one or none.
    if (hook) hook(p, length, t);
}

std::string dmx_sim::start_pty() {
    receiver_.set_sampled_settings(true);
    receiver_.set_gap_is_break(config_.pid == 24577);
    // Recorded before the plugged test, so a start while unplugged returns "" and the next plug
    // opens the pty.
    pty_wanted_ = true;
    if (!plugged_) return {};
    const auto p = pty_.open();
    notify(p);
    return p;
}

void dmx_sim::stop_pty() {
    pty_wanted_ = false;
    pty_.close();
    notify("");
}

void dmx_sim::on_pty_change(std::function<void(const std::string&)> fn) {
    std::lock_guard l(m_);
    on_pty_ = std::move(fn);
}

void dmx_sim::notify(const std::string& path) {
    std::function<void(const std::string&)> fn;
    {
        std::lock_guard l(m_);
        fn = on_pty_;
    }
    if (fn) fn(path);
}

void dmx_sim::unplug() {
    plugged_ = false;
    {
        std::lock_guard l(m_);
        for (auto& e : links_) e.a->pair().break_link();
    }
    if (pty_wanted_) {
        pty_.close();
        notify("");
    }
}

void dmx_sim::plug() {
    {
        std::lock_guard l(m_);
        // A new plug-in is a new device: old links stay dead, new ones work.
        links_.clear();
        plugged_ = true;
    }
    // close cleared the old path, so this makes a new terminal and reports its path.
    if (pty_wanted_) notify(pty_.open());
}

}  // namespace station::sim
