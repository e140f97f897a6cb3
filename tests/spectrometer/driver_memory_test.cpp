// Device-memory records through the driver against a far end holding the instrument's memory.
#include <gtest/gtest.h>

#include <cmath>

#include "driver_fixture.h"
#include "fake_memory.h"

namespace station {
namespace {

namespace sp = spectrometer;

// Runs the driver's byte and record transfers against a simulated instrument memory that counts
// its reads and writes. SetUp attaches the USB end directly, without connect(), and passes
// commands with no scripted expectation to the fake memory, so bytes the driver stores stay there
// for later reads. The tests compare addresses, counts and decoded values, and check that
// czy_trwa_pomiar is released when a transfer fails. Fields edited by hand are followed by
// apply_calibration() before the record function runs.
class driver_memory : public test::driver_fixture {
protected:
    void SetUp() override {
        driver_fixture::SetUp();
        d = make_driver();
        d->set_ser(usb.a);
        d->czy_connected = true;
        usb_peer.otherwise([this](std::string_view c) { return memory(c); });
    }
    test::fake_memory memory;
    std::unique_ptr<spectrometr_new> d;
};

// Bell-shaped test data: at i = 250 the exponent is 0 and the factor is 1 / (0.65 * 40000), about
// 3.85e-5; at i = 0 it is about 1.55e-4. Adding i to 350.0 first keeps the subtraction in floating
// point.
std::vector<double> factors_500() {
    std::vector<double> f(500);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = 1.0 / (0.65 * (0.15 + 0.85 * std::exp(-std::pow((350.0 + i - 600.0) / 170.0, 2))) * 40000.0);
    return f;
}

// Address 21 travels low byte first as 1500. The read hands back the value as hex text and drops
// the reply's two status digits.
TEST_F(driver_memory, byte_access_uses_the_g_and_h_commands) {
    usb_peer.expect("H0300150085\r\n", "h\r\n");
    d->write_to_eproom(21, 0x85);
    usb_peer.expect("G02001500\r\n", test::memory_reply(0x85));
    EXPECT_EQ(d->read_infor_eproomm(21), "85");
    usb_peer.verify();
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// One time plus 500 factors is 501 values of 4 bytes, hence 2004 single-byte exchanges in each
// direction.
TEST_F(driver_memory, channel_2_calibration_record_round_trip_takes_2004_exchanges_and_ends_at_4092) {
    const auto factors = factors_500();
    d->zapis_wsp_wzorcowanie_2_do_eproom_dane(40000.0, factors);
    EXPECT_EQ(memory.writes, 2004);
    EXPECT_EQ(memory.highest_write, sp::eeprom_last_address);
    EXPECT_EQ(usb_peer.count_prefix("H"), 2004u);
    EXPECT_EQ(d->t_probkowania_kalibracyjny_2, 40000.0);  // adopted after the write
    EXPECT_EQ(d->tablica_kalibracyjna_2, factors);
    for (int a = 0; a < sp::ADDRES_START_EPROOM_WZORCOWANIE2; ++a) ASSERT_EQ(memory.bytes[static_cast<std::size_t>(a)], 0) << a;

    const auto [t, back] = d->odczyt_wsp_wzorcowanie_2_do_eproom();
    EXPECT_EQ(memory.reads, 2004);
    ASSERT_TRUE(t && back);
    EXPECT_EQ(*t, 40000.0);
    ASSERT_EQ(back->size(), 500u);
    // The memory holds single-precision values, so a factor comes back rounded to float; 40000 is
    // exact in float and compares directly.
    for (std::size_t i = 0; i < 500; ++i) ASSERT_EQ((*back)[i], static_cast<double>(static_cast<float>(factors[i]))) << i;
    usb_peer.verify();
}

TEST_F(driver_memory, every_record_lands_at_its_address) {
    d->wsp_kali_1 = {336.5, 1.83, -1.1e-4, -1.5e-8, 0.0, 0.0};
    d->wsp_kali_2 = test::demo_coefficients_2;
    d->wsp_a_1 = 0.0020;
    d->wsp_b_1 = 2400.0;
    d->wsp_a_2 = 0.0015;
    d->wsp_b_2 = 2500.0;
    d->t_probkowania_kalibracyjny_1 = 30000.0;
    d->tablica_kalibracyjna_1 = std::vector<double>(500, 2.5);
    d->t_probkowania_kalibracyjny_2 = 40000.0;
    d->tablica_kalibracyjna_2 = std::vector<double>(500, 3.5);
    d->apply_calibration();
    d->zapis_wsp_1_do_eproom();
    d->zapis_wsp_2_do_eproom();
    d->zapis_dark_1_do_eproom();
    d->zapis_dark_2_do_eproom();
    d->zapis_wsp_wzorcowanie_1_do_eproom();
    d->zapis_wsp_wzorcowanie_2_do_eproom();
    // Four bytes per value: 6 coefficients take 24 writes, a dark pair 8, and a time with 500
    // factors 2004.
    EXPECT_EQ(memory.writes, 24 + 24 + 8 + 8 + 2004 + 2004);

    // The whole memory image is compared, so a nonzero byte written outside the six records fails
    // the test too.
    test::fake_memory expected;
    expected.store(sp::ADDRES_START_EPROOM_WSP1, d->wsp_kali_1);
    expected.store(sp::ADDRES_START_EPROOM_WSP2, d->wsp_kali_2);
    expected.store(sp::ADDRES_START_EPROOM_DARK1, {0.0020, 2400.0});
    expected.store(sp::ADDRES_START_EPROOM_DARK2, {0.0015, 2500.0});
    std::vector<double> cal1{30000.0}, cal2{40000.0};
    cal1.insert(cal1.end(), 500, 2.5);
    cal2.insert(cal2.end(), 500, 3.5);
    expected.store(sp::ADDRES_START_EPROOM_WZORCOWANIE1, cal1);
    expected.store(sp::ADDRES_START_EPROOM_WZORCOWANIE2, cal2);
    EXPECT_EQ(memory.bytes, expected.bytes);

    const auto coefficients = d->odczyt_wsp_2_do_eproom();
    EXPECT_TRUE(sp::coefficients_match(coefficients, test::demo_coefficients_2));
    const auto [a, b] = d->odczyt_dark_2_do_eproom();
    EXPECT_EQ(a, static_cast<double>(0.0015f));
    EXPECT_EQ(b, 2500.0);
    usb_peer.verify();
}

// The manual clock shows the pauses: 0.6 s over six coefficients is 0.1 s each. The stale line
// must be gone before the first read, or it would be taken for that read's reply.
TEST_F(driver_memory, the_coefficient_read_discards_input_and_pauses_before_each_value) {
    memory.store(sp::ADDRES_START_EPROOM_WSP2, test::demo_coefficients_2);
    usb.b->write("stale\r\n");
    const double t0 = clock->now();
    const auto v = d->odczyt_wsp_2_do_eproom();
    EXPECT_NEAR(clock->now() - t0, 0.6, 1e-9);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0], 338.0);
}

TEST_F(driver_memory, zeros_mark_absent_records) {
    const auto [a, b] = d->odczyt_dark_2_do_eproom();
    EXPECT_FALSE(a || b);
    const auto [t, f] = d->odczyt_wsp_wzorcowanie_2_do_eproom();
    EXPECT_FALSE(t || f);

    memory.store(sp::ADDRES_START_EPROOM_DARK2, {0.5, 0.0});  // b == 0: absent
    EXPECT_FALSE(d->odczyt_dark_2_do_eproom().first);
    // Four 0xff bytes decode to NaN, which a plain comparison with zero would let through as a
    // present value.
    memory.bytes.fill(0xff);  // erased memory reads as NaN: absent as well
    EXPECT_FALSE(d->odczyt_dark_2_do_eproom().first);
    EXPECT_FALSE(d->odczyt_wsp_wzorcowanie_2_do_eproom().first);
}

// The coefficient record has room for 6 values and the calibration record for a time plus 500
// factors. The length is checked before the first write, so an oversized record leaves the memory
// untouched.
TEST_F(driver_memory, a_record_too_long_for_its_place_writes_nothing) {
    d->wsp_kali_1 = std::vector<double>(7, 1.0);
    d->apply_calibration();
    EXPECT_THROW(d->zapis_wsp_1_do_eproom(), sp::memory_record_error);
    d->tablica_kalibracyjna_2 = std::vector<double>(501, 1.0);
    d->apply_calibration();
    EXPECT_THROW(d->zapis_wsp_wzorcowanie_2_do_eproom(), sp::memory_record_error);
    EXPECT_EQ(memory.writes, 0);
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// The link breaks while the 100th byte is being handled, 25 values into the record. The driver's
// own calibration must stay as it was, since it is adopted after a complete write; the following
// read meets the same broken link.
TEST_F(driver_memory, an_error_mid_record_propagates_and_releases_the_busy_flag) {
    usb_peer.otherwise([this](std::string_view c) {
        auto r = memory(c);
        if (memory.writes == 100) usb.a->pair().break_link();
        return r;
    });
    EXPECT_THROW(d->zapis_wsp_wzorcowanie_2_do_eproom_dane(40000.0, factors_500()), link_error);
    EXPECT_FALSE(d->czy_trwa_pomiar);
    EXPECT_EQ(d->t_probkowania_kalibracyjny_2, 0.0);  // not adopted
    EXPECT_THROW(d->odczyt_wsp_wzorcowanie_2_do_eproom(), link_error);
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

// The reply has the right letter but no data byte, which raises memory_record_error, whereas a
// broken link raises link_error.
TEST_F(driver_memory, a_short_reply_fails_the_read) {
    usb_peer.otherwise([](std::string_view) { return std::optional<std::string>("g\r\n"); });
    EXPECT_THROW(d->odczyt_dark_2_do_eproom(), sp::memory_record_error);
    EXPECT_FALSE(d->czy_trwa_pomiar);
}

}  // namespace
}  // namespace station
