// The in-memory pair: bytes cross over, time-outs give partial results, and the fault switches
// (drop, delay, pulled cable) behave as the drivers' tests rely on.
#include "link/memory_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_peer.h"

namespace station {
namespace {

using namespace std::chrono_literals;

TEST(memory_link, bytes_cross_over_and_lines_split_at_line_ends) {
    auto [a, b] = make_memory_link_pair(0.05);
    a->write("one\r\ntwo\r\npart");
    EXPECT_EQ(b->in_waiting(), 14u);
    EXPECT_EQ(b->readline(), "one\r\n");
    EXPECT_EQ(b->readline(), "two\r\n");
    EXPECT_EQ(b->readline(), "part");  // what arrived by the time-out
    EXPECT_EQ(b->readline(), "");
    b->write("xyz");
    EXPECT_EQ(a->read(10), "xyz");  // fewer than asked, at once
    EXPECT_EQ(a->read(10), "");
}

TEST(memory_link, a_line_completed_by_a_later_write_is_returned_whole) {
    auto [a, b] = make_memory_link_pair(2.0);
    std::thread writer([&, a = a] {
        a->write("i0b00SPEK");
        std::this_thread::sleep_for(20ms);
        a->write("TROMETR\r\nnext");
    });
    EXPECT_EQ(b->readline(), "i0b00SPEKTROMETR\r\n");
    writer.join();
    EXPECT_EQ(b->read(100), "next");
}

TEST(memory_link, reset_input_buffer_discards_what_arrived) {
    auto [a, b] = make_memory_link_pair(0.02);
    a->write("stale\r\n");
    b->reset_input_buffer();
    EXPECT_EQ(b->in_waiting(), 0u);
    EXPECT_EQ(b->readline(), "");
}

TEST(memory_link, fault_switches) {
    auto [a, b] = make_memory_link_pair(0.05);
    a->set_drop(true);
    a->write("lost\n");
    EXPECT_EQ(b->readline(), "");
    EXPECT_EQ(a->bytes_written(), 5u);
    a->set_drop(false);

    a->set_delay(0.2);
    a->write("late\n");
    EXPECT_EQ(b->in_waiting(), 0u);
    EXPECT_EQ(b->readline(), "");  // the time-out (0.05 s) ends before the delay
    b->set_timeout(1.0);
    EXPECT_EQ(b->readline(), "late\n");
    a->set_delay(0);

    a->pair().break_link();
    EXPECT_THROW(a->write("x"), link_error);
    EXPECT_THROW(b->readline(), link_error);
    EXPECT_TRUE(a->is_open());  // the port object stays open until closed, as a pulled USB port
    a->close();
    EXPECT_THROW(a->open(), link_error);
    a->pair().mend();
    a->open();
    a->write("back\n");
    EXPECT_EQ(b->readline(), "back\n");
}

TEST(memory_link, a_closed_end_neither_reads_nor_writes) {
    auto [a, b] = make_memory_link_pair(0.02);
    b->close();
    EXPECT_FALSE(b->is_open());
    EXPECT_THROW(b->read(1), link_error);
    EXPECT_NO_THROW(a->write("nobody listens\n"));
    b->open();
    EXPECT_EQ(b->in_waiting(), 0u);
}

TEST(scripted_peer, answers_in_order_and_reports_what_was_missing_or_extra) {
    auto [a, b] = make_memory_link_pair(0.02);
    test::scripted_peer peer(b);
    peer.expect("I\n", "i0000X\r\n").expect("N\n", "n0000Y\r\n").answer_always("M\n", "m\r\n");
    a->write("M\n");
    EXPECT_EQ(a->readline(), "m\r\n");
    a->write("I\n");
    EXPECT_EQ(a->readline(), "i0000X\r\n");
    a->write(std::string(1, '\x1a'));
    EXPECT_EQ(peer.unexpected(), std::vector<std::string>{"\x1a"});
    EXPECT_EQ(peer.remaining(), 1u);
    EXPECT_EQ(test::escape_bytes("\x1a|\r\n"), "\\x1a|\\r\\n");
}

}  // namespace
}  // namespace station
