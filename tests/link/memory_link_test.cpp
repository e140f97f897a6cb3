// The in-memory pair: bytes cross over, time-outs give partial results, and the fault switches
// (drop, delay, pulled cable) behave as the drivers' tests rely on.
#include "link/memory_link.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/manual_clock.h"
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

TEST(memory_link, line_events_reach_the_far_end_in_order_with_their_times) {
    auto [a, b] = make_memory_link_pair(0.05);
    auto clk = std::make_shared<test::manual_clock>();
    a->pair().set_clock(clk);
    std::vector<line_event> seen;
    b->set_line_receiver([&](const line_event& e) { seen.push_back(e); });
    a->set_break(true);
    clk->advance(0.001);
    a->set_break(false);
    clk->advance(20e-6);
    a->write(std::string("\0\x01\x02", 3));
    a->set_baud(57600);
    a->write(std::string(1, '\0'));
    a->drain();  // a no-op here, but part of every link
    ASSERT_EQ(seen.size(), 5u);
    using k = line_event::kind;
    EXPECT_EQ(seen[0].what, k::break_on);
    EXPECT_EQ(seen[1].what, k::break_off);
    EXPECT_NEAR(seen[1].t - seen[0].t, 0.001, 1e-12);
    EXPECT_EQ(seen[2].what, k::bytes);
    EXPECT_EQ(seen[2].bytes, std::string("\0\x01\x02", 3));
    EXPECT_NEAR(seen[2].t - seen[1].t, 20e-6, 1e-12);
    EXPECT_EQ(seen[3].what, k::baud);
    EXPECT_EQ(seen[3].baud, 57600);
    EXPECT_EQ(seen[4].bytes, std::string(1, '\0'));
    // Nothing was queued while the receiver took it; without it, bytes queue again.
    b->set_line_receiver(nullptr);
    a->write("x");
    EXPECT_EQ(b->read(1), "x");
    EXPECT_EQ(a->break_changes(), 2);
    EXPECT_EQ(a->last_baud(), 57600);
}

}  // namespace
}  // namespace station
