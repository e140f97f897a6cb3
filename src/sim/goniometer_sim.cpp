#include "sim/goniometer_sim.h"

#include <chrono>

#include "common/error_hooks.h"
#include "link/memory_link.h"

namespace station::sim {

goniometer_sim::goniometer_sim(goniometer_sim_config config)
    : config_(std::move(config)), device_(config_.device), pty_(device_) {
    // The model moves on its own time, so the light and the LIVE stream follow without queries.
    motion_ = station::start_thread("sim-gonio-motion", [this] {
        const auto period = std::chrono::duration<double>(config_.motion_period);
        while (running_) {
            device_.advance();
            std::this_thread::sleep_for(period);
        }
    });
}

goniometer_sim::~goniometer_sim() {
    stop();
    running_ = false;
    if (motion_.joinable()) motion_.join();
}

std::string goniometer_sim::start_pty() {
    pty_wanted_ = true;
    if (!plugged_) return {};
    const bool was = pty_.is_open();
    const std::string p = pty_.open();
    if (!was) notify(p);
    return p;
}

void goniometer_sim::stop_pty() {
    pty_wanted_ = false;
    if (pty_.is_open()) {
        pty_.close();
        notify("");
    }
}

void goniometer_sim::on_pty_change(std::function<void(const std::string&)> fn) {
    std::lock_guard l(m_);
    on_pty_ = std::move(fn);
}

void goniometer_sim::notify(const std::string& path) {
    std::function<void(const std::string&)> fn;
    {
        std::lock_guard l(m_);
        fn = on_pty_;
    }
    if (fn) fn(path);
}

std::shared_ptr<station::link> goniometer_sim::open_memory_link(double timeout) {
    auto ends = station::make_memory_link_pair(timeout);
    auto server = std::make_unique<goniometer_link_server>(device_, ends.b);
    server->start();
    std::lock_guard l(m_);
    links_.push_back(std::move(server));
    return ends.a;
}

void goniometer_sim::unplug() {
    plugged_ = false;
    if (pty_.is_open()) {
        pty_.close();
        notify("");
    }
    std::lock_guard l(m_);
    for (auto& s : links_) {
        if (auto* m = dynamic_cast<station::memory_link*>(s->end().get())) m->pair().break_link();
    }
}

void goniometer_sim::plug() {
    plugged_ = true;
    {
        std::lock_guard l(m_);
        for (auto& s : links_) {
            if (auto* m = dynamic_cast<station::memory_link*>(s->end().get())) m->pair().mend();
        }
    }
    if (pty_wanted_) notify(pty_.open());
}

void goniometer_sim::stop() {
    pty_.close();
    std::vector<std::unique_ptr<goniometer_link_server>> links;
    {
        std::lock_guard l(m_);
        links.swap(links_);
    }
    for (auto& s : links) s->stop();
}

}  // namespace station::sim
