// A link that passes everything through to another and counts the commands written through it
// by their first bytes. Any thread may call any member.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "link/link.h"

namespace station::test {

class counting_link final : public link {
public:
    explicit counting_link(std::shared_ptr<link> inner) : inner_(std::move(inner)) {}

    bool is_open() const override { return inner_->is_open(); }
    void open() override { inner_->open(); }
    void close() noexcept override { inner_->close(); }
    void write(std::string_view data) override {
        {
            std::lock_guard l(m_);
            if (!data.empty()) ++by_first_byte_[data.front()];
            bytes_ += data.size();
        }
        inner_->write(data);
    }
    std::string read(std::size_t n) override { return counted(inner_->read(n)); }
    std::string readline() override { return counted(inner_->readline()); }
    std::string readline_for(double seconds) override { return counted(inner_->readline_for(seconds)); }
    std::size_t in_waiting() override { return inner_->in_waiting(); }
    void reset_input_buffer() override { inner_->reset_input_buffer(); }
    void set_break(bool on) override { inner_->set_break(on); }
    void set_baud(int baud) override { inner_->set_baud(baud); }
    double timeout() const override { return inner_->timeout(); }

    // Writes that began with `c` (each command is written in one piece).
    int count(char c) const {
        std::lock_guard l(m_);
        const auto it = by_first_byte_.find(c);
        return it == by_first_byte_.end() ? 0 : it->second;
    }
    std::size_t bytes_written() const {
        std::lock_guard l(m_);
        return bytes_;
    }
    // Bytes handed out by read() and readline() (what reset_input_buffer() discards is not counted).
    std::size_t bytes_read() const {
        std::lock_guard l(m_);
        return read_;
    }

private:
    std::string counted(std::string s) {
        std::lock_guard l(m_);
        read_ += s.size();
        return s;
    }

    std::shared_ptr<link> inner_;
    mutable std::mutex m_;
    std::map<char, int> by_first_byte_;
    std::size_t bytes_ = 0;
    std::size_t read_ = 0;
};

}  // namespace station::test
