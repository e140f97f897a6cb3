// A scripted far end on one end of an in-memory link pair: it expects the commands the device
// under test must send, in order, answers each with the bytes given, and reports anything it did
// not expect or never received. Commands are split at each line end; a lone Ctrl-Z (0x1A) is a
// command of its own.
//
// Answers are written from the thread that sent the command, before its write returns. Rules
// added with answer_always() serve commands outside the ordered script (background alive checks).
// Any thread may call any member.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/memory_link.h"

namespace station::test {

class scripted_peer {
public:
    explicit scripted_peer(std::shared_ptr<memory_link> far_end);
    ~scripted_peer();
    scripted_peer(const scripted_peer&) = delete;
    scripted_peer& operator=(const scripted_peer&) = delete;

    // The next command must be exactly `command`; `reply` (possibly nothing) goes back.
    scripted_peer& expect(std::string command, std::string reply = {});
    // Every `command` not matched by the script gets `reply`.
    scripted_peer& answer_always(std::string command, std::string reply);
    // Commands neither the script nor a rule matches go to `fn` when set; its answer, if any, is
    // sent back and the command counts as expected.
    scripted_peer& otherwise(std::function<std::optional<std::string>(std::string_view)> fn);

    // Script entries not yet received.
    std::size_t remaining() const;
    // Commands that matched nothing, in order.
    std::vector<std::string> unexpected() const;
    // Every command received, in order.
    std::vector<std::string> received() const;
    std::size_t count_prefix(std::string_view prefix) const;
    // Fails the current test when an expected command is missing or an unexpected one came.
    void verify() const;
    void clear();

    memory_link& end() { return *end_; }

private:
    void on_bytes(std::string_view bytes);
    std::optional<std::string> answer(const std::string& command);

    struct rule {
        std::string command;
        std::string reply;
    };
    std::shared_ptr<memory_link> end_;
    mutable std::mutex m_;
    std::string partial_;
    std::deque<rule> script_;
    std::vector<rule> always_;
    std::function<std::optional<std::string>(std::string_view)> otherwise_;
    std::vector<std::string> received_;
    std::vector<std::string> unexpected_;
};

// Printable form of bytes for failure messages ("\r", "\n", "\x1a").
std::string escape_bytes(std::string_view s);

}  // namespace station::test
