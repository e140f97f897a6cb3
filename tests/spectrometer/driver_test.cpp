// The driver's exchanges against a scripted far end: every command and how its reply is used,
// the connection sequences over USB and TCP, and one pass of the check loop at a time.
#include <gtest/gtest.h>

#include <thread>

#include "common/log.h"
#include "driver_fixture.h"
#include "support/temp_dir.h"

namespace station {
namespace {

using test::driver_fixture;
using test::text_reply;

// Checks the driver's commands, connection sequences and check passes by scripting what the far
// end expects and answers. A test queues expectations, calls the driver, then verifies the
// exchange and the driver's public state. An expectation without a reply stands for silence, after
// which the next command is preceded by an identification that brings both ends back in step.
// Tests of single commands start from connected_driver(), while the others go through connect() or
// _check_once(). Time passes on the fixture's manual clock, so pauses can be asserted exactly.
class driver : public driver_fixture {
protected:
    // A driver that is connected over USB without having gone through connect().
    std::unique_ptr<spectrometr_new> connected_driver() {
        // The link and czy_connected are set together because a command such as change_TIME_1
        // sends nothing while the flag is false, even with a link attached. No set-up command
        // runs, so the driver keeps its starting times and channel.
        auto d = make_driver();
        d->set_ser(usb.a);
        d->czy_connected = true;
        return d;
    }
};

// Silence and a reply too short to hold its text both give an empty string instead of an
// exception.
TEST_F(driver, identification_and_serial_number) {
    auto d = connected_driver();
    usb_peer.expect("I\n", text_reply('i', "SPEKTROMETR X"));
    usb_peer.expect("N\n", text_reply('n', test::demo_serial));
    usb_peer.expect("I\n");  // silent
    // Out of step after the silence: an identification goes first, then the command.
    usb_peer.expect("I\n", test::identification_reply());
    usb_peer.expect("N\n", "n0\r\n");
    EXPECT_EQ(d->read_nazwa_i_seria(), "SPEKTROMETR X");
    EXPECT_EQ(d->read_serial_number(), test::demo_serial);
    EXPECT_EQ(d->read_nazwa_i_seria(), "");
    EXPECT_EQ(d->read_serial_number(), "");
    usb_peer.verify();
}

// kanal follows the instrument's answer, not the request: the unanswered K010002 leaves "Both" in
// place. The last byte selects the channel, 01 for A, 02 for B, 03 for both and 00 for none.
TEST_F(driver, channel_selection_changes_kanal_only_when_answered) {
    auto d = connected_driver();
    usb_peer.expect("K010001\n", "k\r\n").expect("K010003\n", "k\r\n").expect("K010002\n");
    EXPECT_TRUE(d->set_measure_channel_A_single());
    EXPECT_EQ(d->kanal, "Channel 1");
    EXPECT_TRUE(d->set_measure_channel_AB_single());
    EXPECT_EQ(d->kanal, "Both");
    EXPECT_FALSE(d->set_measure_channel_B_single());
    EXPECT_EQ(d->kanal, "Both");
    usb_peer.expect("K010000\n");
    d->set_measure_channel_none();
    // Nothing was read for it (nor for the silent one before): the next exchange resynchronises.
    usb_peer.expect("I\n", test::identification_reply());
    usb_peer.expect("O0300000000\n", "o\r\n").expect("O0300010000\n", "o\r\n");
    d->change_offset_A(0);
    d->change_offset_B(0);
    usb_peer.verify();
}

// Accepted times run from 11 to 3000000; 10 and 3000001 are refused before anything is sent. The
// stored time changes after an answer, so a silent instrument leaves the previous value.
TEST_F(driver, integration_time_is_set_only_in_range_and_read_back_through_the_encoding) {
    auto d = connected_driver();
    for (const long t : {10L, 3000001L, 0L, -5L}) {
        EXPECT_FALSE(d->change_TIME_1(t));
        EXPECT_FALSE(d->change_TIME_2(t));
    }
    EXPECT_TRUE(usb_peer.received().empty());  // nothing was sent
    EXPECT_EQ(d->time_1, 200);
    EXPECT_EQ(d->time_2, 200);

    // 500 is sent as 930900, low byte first, which is 0x000993 = 2451. Decoding the same three
    // bytes gives 499, so a time read back may differ from the one set. get_TIME_2 also leaves the
    // decoded value in time_1.
    usb_peer.expect("T0300930900\n", "t\r\n").expect("X0000\n", "x0300930900\r\n");
    EXPECT_TRUE(d->change_TIME_2(500));
    EXPECT_EQ(d->time_2, 500);
    EXPECT_EQ(d->get_TIME_2(), 499);
    EXPECT_EQ(d->time_1, 499);

    usb_peer.expect("T0300070000\n", "t\r\n").expect("T03008fe1e4\n");  // 11 us accepted; then silence
    EXPECT_TRUE(d->change_TIME_1(11));
    EXPECT_EQ(d->time_1, 11);
    EXPECT_FALSE(d->change_TIME_1(3000000));  // no answer: not accepted, time kept
    EXPECT_EQ(d->time_1, 11);
    usb_peer.verify();

    // The link is still attached here; the cleared flag alone keeps the command from being sent.
    d->czy_connected = false;
    const auto sent = usb_peer.received().size();
    EXPECT_FALSE(d->change_TIME_1(1000));
    EXPECT_EQ(usb_peer.received().size(), sent);
}

// A reply with another command's letter, silence, digits that are not hex, and finally no link at
// all each yield time_2 instead of an error. The wrong letter also puts the exchange out of step,
// hence the identification before the second X.
TEST_F(driver, get_time_falls_back_to_time_2) {
    auto d = connected_driver();
    d->time_2 = 1234;
    usb_peer.expect("X0000\n", "k\r\n");                             // not the answer to X
    usb_peer.expect("I\n", test::identification_reply()).expect("X0000\n");  // silent
    usb_peer.expect("I\n", test::identification_reply()).expect("X0000\n", "x03zz\r\n");
    EXPECT_EQ(d->get_time(), 1234);
    EXPECT_EQ(d->get_time(), 1234);
    EXPECT_EQ(d->get_time(), 1234);
    usb_peer.verify();
    d->set_ser(nullptr);
    EXPECT_EQ(d->get_time(), 1234);
}

// A trigger counts as done when it is answered.
TEST_F(driver, trigger_and_frames) {
    auto d = connected_driver();
    const auto counts = test::ramp_counts();
    usb_peer.expect("M\n", "m\r\n").expect("M\n");
    EXPECT_TRUE(d->wyzol_pomiar_dla_ustalonego_trybu());
    EXPECT_FALSE(d->wyzol_pomiar_dla_ustalonego_trybu());

    usb_peer.expect("I\n", test::identification_reply());
    usb_peer.expect("Q010000\n", test::make_frame(counts, "4202", 0));
    // The length field is low byte first: 4202 is 0x0242 = 578, which is accepted, and 4302 is
    // 579. The frame with the other length is discarded whole, giving an empty result and a
    // resynchronisation before the next command.
    usb_peer.expect("Q010000\n", test::make_frame(counts, "4302", 0));  // length 579
    EXPECT_EQ(d->read_channel_A(), test::as_doubles(counts));
    EXPECT_TRUE(d->read_channel_A().empty());

    usb_peer.expect("I\n", test::identification_reply());
    // Channel B is polled until the reply carries 80, and then the frame is requested. Channel A
    // was requested above without a poll.
    usb_peer.expect("R010008\n", "r010000\r\n").expect("R010008\n", "r010080\r\n");
    usb_peer.expect("Q010001\n", test::make_frame(counts));
    EXPECT_EQ(d->read_channel_B(), test::as_doubles(counts));
    usb_peer.verify();
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// After three polls 0.9 s have passed, still within the limit; the fourth brings 1.2 s and ends
// the wait. The frame is then requested although the instrument did not report ready.
TEST_F(driver, channel_b_readiness_poll_gives_up_after_one_second) {
    auto d = connected_driver();
    int polls = 0;
    usb_peer.otherwise([&](std::string_view c) -> std::optional<std::string> {
        if (c != "R010008\n") return std::nullopt;
        ++polls;
        clock->advance(0.3);  // each poll takes 0.3 s of the driver's clock
        return "r010000\r\n";
    });
    usb_peer.expect("Q010001\n", test::make_frame(test::ramp_counts()));
    // Q is scripted, so R falls through to the handler until the driver moves on.
    EXPECT_EQ(d->read_channel_B_unlocked().size(), 288u);
    EXPECT_EQ(polls, 4);  // 0.3, 0.6, 0.9, 1.2 s
    usb_peer.verify();
}

// Measuring, name and time calls report a lost link through an empty or false result, while the
// serial number, channel, offset and memory calls throw link_error. Callers of the second group
// must be ready to catch.
TEST_F(driver, operations_without_a_link) {
    auto d = make_driver();
    EXPECT_EQ(d->read_nazwa_i_seria(), "");
    EXPECT_FALSE(d->wyzol_pomiar_dla_ustalonego_trybu());
    EXPECT_TRUE(d->read_channel_A().empty());
    EXPECT_TRUE(d->read_channel_B().empty());
    EXPECT_FALSE(d->change_time(1000));
    // The commands that let link errors through raise, and the busy flag is released.
    EXPECT_THROW(d->read_serial_number(), link_error);
    EXPECT_THROW(d->set_measure_channel_B_single(), link_error);
    EXPECT_THROW(d->change_offset_A(0), link_error);
    EXPECT_THROW(d->read_infor_eproomm(45), link_error);
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// The order is greeting, offsets, channel B, the time twice, a time read-back, then 24 memory
// reads for the six coefficients. The time 100d03 is 0x030d10, which decodes to 40000. Clearing
// czy_first_connect is what lets a later connection take the short path.
TEST_F(driver, first_usb_connection_initialises_and_compares_coefficients) {
    auto d = make_driver();
    expect_usb_greeting(usb_peer);
    expect_first_connection(usb_peer, test::demo_coefficients_2);
    d->connect();
    usb_peer.verify();
    EXPECT_TRUE(d->czy_connected);
    EXPECT_FALSE(d->czy_cnnected_by_wifi);
    EXPECT_TRUE(d->czy_jest_port_serial);
    EXPECT_EQ(d->seria_i_nazwa, test::demo_identification);
    EXPECT_EQ(d->SERIAL_NUMBER, test::demo_serial);
    EXPECT_EQ(d->kanal, "Channel 2");
    EXPECT_EQ(d->time_1, 40000);
    EXPECT_EQ(d->time_2, 40000);
    EXPECT_TRUE(d->czy_zgodnosc_wsp_kalibracyjnych);
    EXPECT_FALSE(d->czy_first_connect);
    EXPECT_EQ(usb.a->opens(), 2);  // opened, closed and opened again
    EXPECT_EQ(opened(tcp_port_name), 0);
    EXPECT_EQ(d->ser(), usb.a);
}

// The comparison needs a tolerance because the instrument's floats round values such as 1.82, but
// a relative difference of 5.5e-5 must lie outside it. A mismatch sets the flag to false and does
// not stop the connection.
TEST_F(driver, coefficients_that_differ_are_reported) {
    auto d = make_driver();
    auto memory = test::demo_coefficients_2;
    memory[1] = 1.8201;  // differs by 5.5e-5 relative
    expect_usb_greeting(usb_peer);
    expect_first_connection(usb_peer, memory);
    d->connect();
    usb_peer.verify();
    EXPECT_TRUE(d->czy_connected);
    EXPECT_FALSE(d->czy_zgodnosc_wsp_kalibracyjnych);
}

// The serial number decides between the two paths. For the same instrument the driver sends the
// offsets, its remembered channel and the time once, without reading back the time or the
// coefficients.
TEST_F(driver, reconnecting_the_same_instrument_skips_the_initialisation_and_another_repeats_it) {
    auto d = make_driver();
    expect_usb_greeting(usb_peer);
    expect_first_connection(usb_peer, test::demo_coefficients_2);
    d->connect();
    usb_peer.expect("K010001\n", "k\r\n");
    d->set_measure_channel_A_single();  // the user picks channel 1 ...
    usb_peer.verify();
    d->disconnect();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_EQ(d->ser(), nullptr);
    usb_peer.clear();

    expect_usb_greeting(usb_peer);
    // ... and a reconnection restores channel 1 and the time the instrument had.
    usb_peer.expect("O0300010000\n", "o\r\n").expect("O0300000000\n", "o\r\n");
    usb_peer.expect("K010001\n", "k\r\n").expect("T0300100d03\n", "t\r\n");
    d->connect();
    usb_peer.verify();
    EXPECT_EQ(d->kanal, "Channel 1");
    EXPECT_EQ(d->instrument_time(), 40000);
    d->disconnect();
    usb_peer.clear();

    // With a new serial number the remembered channel 1 and time are not restored: the full
    // sequence runs again and selects channel 2.
    const std::string other = "TS2D140SIM00000000000000000002";
    plug_usb(true, other);
    expect_usb_greeting(usb_peer, other);
    expect_first_connection(usb_peer, test::demo_coefficients_2);
    d->connect();
    usb_peer.verify();
    EXPECT_EQ(d->SERIAL_NUMBER, other);
}

// Each silent N is followed by an identification, so five attempts make five N commands and five
// resynchronisations, the last one ahead of the offsets. Keeping the stored number matters because
// connect() then treats the instrument as known and skips the first initialisation. No time is
// sent, as this driver has not set one before.
TEST_F(driver, serial_number_is_asked_up_to_five_times_and_the_stored_one_kept) {
    auto d = make_driver();
    d->SERIAL_NUMBER = test::demo_serial;
    d->czy_first_connect = false;
    usb_peer.expect("\x1a").expect("|010000\r\n").expect("I\n", text_reply('i', test::demo_identification));
    usb_peer.expect("N\n");
    for (int i = 1; i < 5; ++i) usb_peer.expect("I\n", test::identification_reply()).expect("N\n");
    usb_peer.expect("I\n", test::identification_reply());
    expect_offsets_and_channel_b(usb_peer);
    d->connect();
    usb_peer.verify();
    EXPECT_TRUE(d->czy_connected);
    EXPECT_EQ(d->SERIAL_NUMBER, test::demo_serial);
}

// Over TCP the driver starts directly with the identification, without the two USB opening
// commands. The first initialisation sends offsets, channel and times, but reads back neither the
// time nor the coefficients.
TEST_F(driver, without_usb_the_wifi_variant_connects_over_tcp) {
    plug_usb(false);
    auto d = make_driver();
    tcp_peer.expect("I\n", text_reply('i', test::demo_identification));
    tcp_peer.expect("N\n", text_reply('n', test::demo_serial));
    tcp_peer.expect("O0300010000\n", "o\r\n").expect("O0300000000\n", "o\r\n").expect("K010002\n", "k\r\n");
    tcp_peer.expect("T0300100d03\n", "t\r\n").expect("T0300100d03\n", "t\r\n");
    d->connect();
    tcp_peer.verify();
    EXPECT_TRUE(d->czy_connected);
    EXPECT_TRUE(d->czy_cnnected_by_wifi);
    EXPECT_FALSE(d->czy_jest_port_serial);
    EXPECT_FALSE(d->czy_first_connect);
    EXPECT_EQ(d->SERIAL_NUMBER, test::demo_serial);
    EXPECT_EQ(d->ser(), tcp.a);
}

// connect() reports failure through its flags and an empty link, not by throwing.
TEST_F(driver, a_failed_tcp_connection_ends_disconnected_without_a_link) {
    plug_usb(false);
    auto d = make_driver();
    tcp.a->pair().break_link();  // open() fails
    tcp.a->close();
    d->connect();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_FALSE(d->czy_cnnected_by_wifi);
    EXPECT_EQ(d->ser(), nullptr);

    // With neither a USB port nor Wi-Fi allowed there is nothing to try; the count of opened TCP
    // links stays at 1 from the first attempt.
    d->czy_wifi_version = false;
    const double t0 = clock->now();
    d->connect();
    EXPECT_DOUBLE_EQ(clock->now() - t0, 1.0);  // waits 1 s and gives up
    EXPECT_EQ(opened(tcp_port_name), 1);
}

// The link breaks after the port has been opened and greeted, and the same connect() call goes on
// to TCP. czy_jest_port_serial stays true because it tells that the port is present, not which
// link is in use.
TEST_F(driver, a_usb_port_that_fails_during_identification_falls_back_to_tcp) {
    auto d = make_driver();
    usb_peer.expect("\x1a").expect("|010000\r\n");
    usb_peer.otherwise([&](std::string_view c) -> std::optional<std::string> {
        if (c == "I\n") usb.a->pair().break_link();
        return std::string();
    });
    tcp_peer.answer_always("I\n", text_reply('i', test::demo_identification));
    tcp_peer.answer_always("N\n", text_reply('n', test::demo_serial));
    tcp_peer.otherwise([](std::string_view c) { return std::optional<std::string>(test::ack(c)); });
    d->connect();
    EXPECT_TRUE(d->czy_jest_port_serial);
    EXPECT_TRUE(d->czy_cnnected_by_wifi);
    EXPECT_EQ(d->ser(), tcp.a);
}

// A pass sends one identification and no extra resynchronisation after silence, since the command
// is the same. Dropping the connection also closes the link, not just the driver's reference to
// it.
TEST_F(driver, check_pass_three_silent_checks_keep_the_connection_and_the_fourth_drops_it) {
    auto d = connected_driver();
    for (int i = 1; i <= 3; ++i) {
        usb_peer.expect("I\n");
        d->_check_once();
        EXPECT_TRUE(d->czy_connected) << i;
        EXPECT_EQ(d->ser(), usb.a) << i;
    }
    usb_peer.expect("I\n");
    d->_check_once();
    usb_peer.verify();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_EQ(d->ser(), nullptr);
    EXPECT_FALSE(usb.a->is_open());
}

// The loop puts no more than three empty replies in a row, so the count must restart at each
// identification or the link would be lost midway. A bare "i" with its line end is enough to count
// as alive.
TEST_F(driver, check_pass_only_an_identification_reply_means_alive_and_resets_the_count) {
    auto d = connected_driver();
    for (const char* reply : {"", "", "", "i0500SPEKTROMETR\r\n", "", "", "", "i\r\n", ""}) {
        usb_peer.expect("I\n", reply);
        d->_check_once();
        EXPECT_TRUE(d->czy_connected) << reply;
    }
    usb_peer.verify();
    EXPECT_EQ(d->ser(), usb.a);

    // Lines of another form (garbage, another command's reply, a cut-off line) are not alive.
    usb_peer.expect("I\n", "i\r\n");
    d->_check_once();
    // The identification just before sets the count back to zero, so the link survives indexes 0
    // to 2 and goes at index 3. A reply that starts with i but lacks its line end counts as a
    // failed check.
    const std::vector<std::string> not_alive{"something else\r\n", "m0000\r\n", "i0500SPEKTRO", "\xff\x13\r\n"};
    for (std::size_t i = 0; i < not_alive.size(); ++i) {
        usb_peer.expect("I\n", not_alive[i]);
        d->_check_once();
        EXPECT_EQ(d->ser() != nullptr, i < 3) << test::escape_bytes(not_alive[i]);
    }
    usb_peer.verify();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_EQ(d->connection_losses(), 1);
    EXPECT_NE(d->lost_reason().find("4 alive checks"), std::string::npos) << d->lost_reason();
}

// While the busy flag is held a pass sends nothing, so it cannot cut into a running exchange. A
// link error or a closed link drops the connection in one pass, without waiting for four failures.
TEST_F(driver, check_pass_stays_quiet_while_busy_and_drops_broken_or_closed_links) {
    auto d = connected_driver();
    {
        spectrometr_new::busy_scope busy(*d);
        EXPECT_TRUE(d->czy_trwa_pomiar);
        d->_check_once();
        EXPECT_TRUE(usb_peer.received().empty());
    }
    EXPECT_FALSE(d->czy_trwa_pomiar);

    usb.a->pair().break_link();  // the cable is pulled: the alive check raises
    d->_check_once();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_EQ(d->ser(), nullptr);

    // The dropped link was closed, so it is mended and opened again before being attached for the
    // second case.
    usb.a->pair().mend();
    usb.a->open();
    d->set_ser(usb.a);
    d->czy_connected = true;
    usb.a->close();
    // With no port listed and Wi-Fi switched off, no reconnection can succeed and hide the drop
    // being tested.
    plug_usb(false);
    d->czy_wifi_version = false;
    d->_check_once();  // a link that is no longer open is dropped
    EXPECT_FALSE(d->czy_connected);
    EXPECT_EQ(d->ser(), nullptr);
}

// The move takes two passes: the first notices the port, closes TCP and disconnects; the second
// connects over USB and runs its alive check. The serial number is already known, so the second
// pass uses the short set-up.
TEST_F(driver, check_pass_moves_from_tcp_back_to_usb_when_the_instrument_is_plugged_in) {
    plug_usb(false);
    auto d = make_driver();
    d->czy_first_connect = false;
    d->SERIAL_NUMBER = test::demo_serial;
    tcp_peer.answer_always("I\n", test::identification_reply());
    tcp_peer.answer_always("N\n", text_reply('n', test::demo_serial));
    tcp_peer.otherwise([](std::string_view c) { return std::optional<std::string>(test::ack(c)); });
    d->connect();
    ASSERT_TRUE(d->czy_cnnected_by_wifi);
    d->_check_once();
    EXPECT_TRUE(d->czy_cnnected_by_wifi);
    EXPECT_FALSE(d->czy_plug_in);

    plug_usb(true);
    d->_check_once();
    EXPECT_TRUE(d->czy_plug_in);
    EXPECT_FALSE(d->czy_connected);
    EXPECT_FALSE(d->czy_cnnected_by_wifi);
    EXPECT_EQ(d->ser(), nullptr);
    EXPECT_FALSE(tcp.a->is_open());

    expect_usb_greeting(usb_peer);
    expect_offsets_and_channel_b(usb_peer);
    usb_peer.expect("I\n", "i\r\n");  // the same pass's alive check, now over USB
    d->_check_once();
    usb_peer.verify();
    EXPECT_TRUE(d->czy_connected);
    EXPECT_FALSE(d->czy_cnnected_by_wifi);
    EXPECT_EQ(d->ser(), usb.a);
}

// connect() publishes the link and the connected flag after the last set-up step. Until then calls
// from other threads fail quietly instead of mixing with the coefficient reads.
TEST_F(driver, nothing_else_reaches_the_instrument_until_the_connection_set_up_is_complete) {
    auto d = make_driver();
    bool checked = false;
    const auto answer = [&](std::string_view c) -> std::optional<std::string> {
        if (c == "I\n") return test::identification_reply();
        if (c == "N\n") return text_reply('n', test::demo_serial);
        if (c.starts_with("X")) return "x0300100d03\r\n";
        if (c.starts_with("G") && !checked) {
            // The coefficient read of the set-up is under way: the driver is not connected yet
            // and another thread can neither see the link nor get a command through.
            checked = true;
            EXPECT_FALSE(d->czy_connected);
            EXPECT_EQ(d->ser(), nullptr);
            std::thread other([&] {
                EXPECT_FALSE(d->wyzol_pomiar_dla_ustalonego_trybu());
                EXPECT_TRUE(d->read_channel_A().empty());
                EXPECT_FALSE(d->change_TIME_2(1000));
                d->measure_2_short();
            });
            // Joining here holds back the memory reply until the other thread has finished, so its
            // four calls fall entirely within the set-up.
            other.join();
        }
        if (c.starts_with("G")) return test::memory_reply(0);
        return test::ack(c);
    };
    usb_peer.otherwise(answer);
    d->connect();
    EXPECT_TRUE(checked);
    EXPECT_TRUE(d->czy_connected);
    EXPECT_EQ(d->ser(), usb.a);
    // M and Q are counted because the set-up itself sends neither; it does send T, so a count of T
    // would prove nothing.
    EXPECT_EQ(usb_peer.count_prefix("M"), 0u);  // the other thread got nothing through
    EXPECT_EQ(usb_peer.count_prefix("Q"), 0u);
    EXPECT_FALSE(d->ret);
}

// Values are stored most significant byte first: 0.0015 as a float is 0x3AC49BA6, so 3a goes to
// address 77 and c4 to 78. The record stops at the first unanswered byte, and silence is raised as
// link_error even though the link is intact.
TEST_F(driver, a_memory_write_nobody_answers_fails_the_record) {
    auto d = connected_driver();
    d->wsp_a_2 = 0.0015;
    d->wsp_b_2 = 2500.0;
    d->apply_calibration();
    usb_peer.expect(spectrometer::encode_memory_write(77, 0x3a), "h\r\n");
    usb_peer.expect(spectrometer::encode_memory_write(78, 0xc4));  // silent
    EXPECT_THROW(d->zapis_dark_2_do_eproom(), link_error);
    usb_peer.verify();
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// Each disconnected pass makes one connection attempt, so the six passes give the 6 failures named
// in the recovery message. The current problem remains available through connection_problem()
// although it is logged once.
TEST_F(driver, repeated_connection_failures_are_logged_once_and_the_recovery_once) {
    test::temp_dir dir("link-log");
    logging::setup_logging(dir.path(), false);
    plug_usb(false);
    auto d = make_driver();
    tcp.a->pair().break_link();  // the Wi-Fi address does not answer
    tcp.a->close();
    for (int i = 0; i < 6; ++i) d->_check_once();
    EXPECT_FALSE(d->czy_connected);
    EXPECT_NE(d->connection_problem().find("Błąd połączenia Wi-Fi"), std::string::npos);

    tcp.a->pair().mend();
    tcp_peer.answer_always("I\n", test::identification_reply());
    tcp_peer.answer_always("N\n", text_reply('n', test::demo_serial));
    tcp_peer.otherwise([](std::string_view c) { return std::optional<std::string>(test::ack(c)); });
    d->_check_once();
    EXPECT_TRUE(d->czy_connected);
    // The log is flushed before the file is read, so that the counts cover the messages of the
    // last pass.
    logging::flush();
    const std::string log = test::read_text(dir / "app.log");
    const auto count = [&](std::string_view what) {
        std::size_t n = 0;
        for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Błąd połączenia Wi-Fi"), 1u) << log;
    EXPECT_EQ(count("Wi-Fi connection works again after 6 failures"), 1u) << log;
}

// Switching off takes 0.5 s and discards both answers, so they cannot be mistaken for a later
// reply. Switching on clears waiting input first, takes 5 s (0.5 + 5 = 5.5 in total) and returns
// the raw answer with its line end.
TEST_F(driver, wifi_mode_commands) {
    auto d = connected_driver();
    usb_peer.expect("\x1a", "bridge closed\r\n").expect("|010000\r\n", "|\r\n");
    const double t0 = clock->now();
    d->wifi_mode_off();
    EXPECT_DOUBLE_EQ(clock->now() - t0, 0.5);
    EXPECT_EQ(usb.a->in_waiting(), 0u);  // both answers discarded
    usb.b->write("stale\r\n");
    usb_peer.expect("|010001\r\n", "WIFI ON\r\n");
    EXPECT_EQ(d->wifi_mode_on(), "WIFI ON\r\n");
    EXPECT_DOUBLE_EQ(clock->now() - t0, 5.5);
    usb_peer.verify();
}

}  // namespace
}  // namespace station
