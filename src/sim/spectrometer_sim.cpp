#include "sim/spectrometer_sim.h"

#include "link/memory_link.h"

namespace station::sim {

spectrometer_sim::spectrometer_sim(spectrometer_sim_config config)
    : device_(std::move(config.device)), pty_(device_), tcp_(device_) {}

spectrometer_sim::~spectrometer_sim() { stop(); }

std::string spectrometer_sim::start_pty() {
    pty_wanted_ = true;
    if (!usb_plugged_) return "";
    const bool was_open = pty_.is_open();
    auto path = pty_.open();
    if (!was_open) notify_pty(path);
    return path;
}

void spectrometer_sim::stop_pty() {
    pty_wanted_ = false;
    if (pty_.is_open()) {
        pty_.close();
        notify_pty("");
    }
}

void spectrometer_sim::on_pty_change(std::function<void(const std::string&)> fn) {
    std::lock_guard l(m_);
    on_pty_ = std::move(fn);
}

void spectrometer_sim::notify_pty(const std::string& path) {
    std::function<void(const std::string&)> fn;
    {
        std::lock_guard l(m_);
        fn = on_pty_;
    }
    if (fn) fn(path);
}

int spectrometer_sim::start_tcp(int port, const std::string& host) { return tcp_.open(port, host); }

void spectrometer_sim::stop_tcp() { tcp_.close(); }

std::shared_ptr<station::link> spectrometer_sim::open_memory_link(double timeout, bool usb) {
    auto ends = station::make_memory_link_pair(timeout);
    // The served end only polls; a short wait lets the server stop promptly.
    ends.b->set_timeout(0.02);
    serve_link(ends.b, usb);
    return ends.a;
}

void spectrometer_sim::serve_link(std::shared_ptr<station::link> end, bool usb) {
    auto server = std::make_unique<spectrometer_link_server>(device_, std::move(end), usb);
    server->start();
    std::lock_guard l(m_);
    links_.push_back(std::move(server));
}

void spectrometer_sim::pull_usb_cable() {
    usb_plugged_ = false;
    if (pty_.is_open()) {
        pty_.close();
        notify_pty("");
    }
    std::lock_guard l(m_);
    for (auto& s : links_)
        if (auto* m = dynamic_cast<station::memory_link*>(s->end().get()); m && s->usb()) m->pair().break_link();
}

void spectrometer_sim::plug_usb_cable() {
    usb_plugged_ = true;
    {
        std::lock_guard l(m_);
        for (auto& s : links_)
            if (auto* m = dynamic_cast<station::memory_link*>(s->end().get()); m && s->usb()) m->pair().mend();
    }
    if (pty_wanted_) start_pty();
}

void spectrometer_sim::stop() {
    std::vector<std::unique_ptr<spectrometer_link_server>> links;
    {
        std::lock_guard l(m_);
        links.swap(links_);
    }
    for (auto& s : links) s->stop();
    if (pty_.is_open()) pty_.close();
    tcp_.close();
}

}  // namespace station::sim
