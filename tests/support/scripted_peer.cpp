/*
 * Plays the far end of an in-memory link in a test: it cuts incoming bytes into commands, looks up
 * a reply for each and writes it back. Scripted replies are used up in order, then standing
 * answers are tried, then the fallback function; a command that none of them answers is recorded
 * as unexpected. Tests set up the replies first, run the code under test, then call verify() to
 * turn leftovers into test failures. The state is shared under one mutex.
 */
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace station::test {

scripted_peer::scripted_peer(std::shared_ptr<memory_link> far_end) : end_(std::move(far_end)) {
    end_->set_receiver([this](std::string_view bytes) { on_bytes(bytes); });
}

// The receiver captures this, so it is removed before the members go.
scripted_peer::~scripted_peer() { end_->set_receiver(nullptr); }

scripted_peer& scripted_peer::expect(std::string command, std::string reply) {
    std::lock_guard l(m_);
    script_.push_back({std::move(command), std::move(reply)});
    return *this;
}

scripted_peer& scripted_peer::answer_always(std::string command, std::string reply) {
    std::lock_guard l(m_);
    always_.push_back({std::move(command), std::move(reply)});
    return *this;
}

scripted_peer& scripted_peer::otherwise(std::function<std::optional<std::string>(std::string_view)> fn) {
    std::lock_guard l(m_);
    otherwise_ = std::move(fn);
    return *this;
}

std::optional<std::string> scripted_peer::answer(const std::string& command) {
    received_.push_back(command);
    // Only the front step can match. With A then B scripted, an early B falls through to the
    // standing answers and A stays in front.
    if (!script_.empty() && script_.front().command == command) {
        std::string reply = std::move(script_.front().reply);
        script_.pop_front();
        return reply;
    }
    for (const auto& r : always_) {
        if (r.command == command) return r.reply;
    }
    if (otherwise_) {
        if (auto reply = otherwise_(command)) return reply;
    }
    unexpected_.push_back(command);
    return std::nullopt;
}

void scripted_peer::on_bytes(std::string_view bytes) {
    std::vector<std::string> replies;
    {
        std::lock_guard l(m_);
        for (const char c : bytes) {
            partial_ += c;
            // A 0x1a byte is a command by itself only at the start; after other bytes it is
            // ordinary data until the newline.
            if (c == '\n' || (c == '\x1a' && partial_.size() == 1)) {
                // An empty reply uses up its step but sends nothing, which scripts a silent
                // device.
                if (auto r = answer(partial_); r && !r->empty()) replies.push_back(std::move(*r));
                partial_.clear();
            }
        }
    }
    // Written after the lock is released, so m_ is not held during the write.
    for (const auto& r : replies) end_->write(r);
}

std::size_t scripted_peer::remaining() const {
    std::lock_guard l(m_);
    return script_.size();
}

std::vector<std::string> scripted_peer::unexpected() const {
    std::lock_guard l(m_);
    return unexpected_;
}

std::vector<std::string> scripted_peer::received() const {
    std::lock_guard l(m_);
    return received_;
}

std::size_t scripted_peer::count_prefix(std::string_view prefix) const {
    std::lock_guard l(m_);
    std::size_t n = 0;
    for (const auto& c : received_) n += c.starts_with(prefix) ? 1 : 0;
    return n;
}

void scripted_peer::verify() const {
    std::lock_guard l(m_);
    for (const auto& r : script_) ADD_FAILURE() << "expected command never came: " << escape_bytes(r.command);
    for (const auto& c : unexpected_) ADD_FAILURE() << "unexpected command: " << escape_bytes(c);
    if (!partial_.empty()) ADD_FAILURE() << "unterminated bytes left over: " << escape_bytes(partial_);
}

// Standing answers and the fallback stay in place.
void scripted_peer::clear() {
    std::lock_guard l(m_);
    script_.clear();
    received_.clear();
    unexpected_.clear();
    partial_.clear();
}

std::string escape_bytes(std::string_view s) {
    std::string out;
    // Unsigned, so bytes from 0x80 up print as two hex digits instead of a sign-extended value.
    for (const unsigned char c : s) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace station::test
