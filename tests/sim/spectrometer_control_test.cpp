// The control language of the simulator process, and the virtual-ports file it writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "link/ports.h"
#include "sim/spectrometer_control.h"
#include "sim/spectrometer_ports_file.h"
#include "sim/spectrometer_sim.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace station::sim {
namespace {

TEST(SpectrometerControl, CommandsFlipTheSwitchesAndTheModel) {
    spectrometer_sim_config cfg;
    cfg.device.clock = std::make_shared<station::test::manual_clock>();
    spectrometer_sim sim(cfg);
    const auto run = [&](const char* c) { return apply_spectrometer_control(sim, c); };
    const auto faults = [&] { return sim.faults().get(); };

    EXPECT_EQ(run("silent on"), "ok");
    EXPECT_TRUE(faults().silent);
    EXPECT_EQ(run("garbage on"), "ok");
    EXPECT_EQ(run("merge on"), "ok");
    EXPECT_EQ(run("bad-length on"), "ok");
    EXPECT_EQ(run("foreign-id on"), "ok");
    EXPECT_EQ(run("split 3 0.25"), "ok");
    EXPECT_EQ(run("slow 0.5"), "ok");
    auto f = faults();
    EXPECT_TRUE(f.garbage && f.merge && f.wrong_frame_length && f.foreign_identification);
    EXPECT_EQ(f.split_parts, 3);
    EXPECT_DOUBLE_EQ(f.split_pause, 0.25);
    EXPECT_DOUBLE_EQ(f.extra_delay, 0.5);
    EXPECT_NE(run("status").find("silent=on"), std::string::npos);
    EXPECT_EQ(run("split off"), "ok");
    EXPECT_EQ(faults().split_parts, 0);
    EXPECT_EQ(run("faults off"), "ok");
    EXPECT_FALSE(faults().any());

    EXPECT_EQ(run("illuminance 42.5"), "ok");
    EXPECT_DOUBLE_EQ(sim.device().illuminance(), 42.5);
    EXPECT_EQ(run("source planck 3000"), "ok");
    EXPECT_EQ(run("source flat"), "ok");
    EXPECT_EQ(run("source a"), "ok");
    EXPECT_DOUBLE_EQ(sim.device().illuminance(), 42.5);
    EXPECT_EQ(run("noise 0"), "ok");
    EXPECT_DOUBLE_EQ(sim.device().with_model([](spectrometer_model& m) { return m.noise_sigma(); }), 0.0);
    EXPECT_EQ(run("fast on"), "ok");
    EXPECT_TRUE(sim.device().fast());
    EXPECT_EQ(run("unplug"), "ok");
    EXPECT_FALSE(sim.usb_plugged());
    EXPECT_EQ(run("plug"), "ok");
    EXPECT_TRUE(sim.usb_plugged());

    for (const char* bad : {"", "bogus", "silent", "silent maybe", "split 1", "split 2.5", "split 3 -1",
                            "slow -2", "illuminance -1", "illuminance nan", "illuminance 12lx",
                            "source planck 10", "noise x", "faults", "status now"})
        EXPECT_EQ(run(bad).rfind("error: ", 0), 0u) << bad;
    EXPECT_EQ(run("help").rfind("ok commands:", 0), 0u);
}

TEST(SpectrometerControl, SourceFileFilterAndDark) {
    spectrometer_sim_config cfg;
    cfg.device.clock = std::make_shared<station::test::manual_clock>();
    spectrometer_sim sim(cfg);
    station::test::temp_dir dir("sim_control");
    const auto run = [&](const std::string& c) { return apply_spectrometer_control(sim, c); };

    // An absolute table: the irradiance is the table's, whatever the illuminance was.
    std::string table;
    for (int nm = 350; nm <= 850; ++nm)
        table += std::to_string(nm) + "\t" + (nm < 600 ? "0,002" : "0.004") + "\n";
    station::test::write_text(dir / "source.txt", "nm\tvalue\n" + table);
    const auto answer = run("source file " + (dir / "source.txt").string());
    ASSERT_EQ(answer.rfind("ok ", 0), 0u) << answer;
    EXPECT_NEAR(sim.device().spectral_irradiance(500), 0.002, 1e-12);
    EXPECT_NEAR(sim.device().spectral_irradiance(700), 0.004, 1e-12);
    EXPECT_NEAR(sim.device().illuminance(), std::stod(answer.substr(3)), 1e-3);

    station::test::write_text(dir / "filter.txt", "300\t0.5\n900\t0.5\n");
    EXPECT_EQ(run("filter " + (dir / "filter.txt").string()), "ok");
    const auto counts = [&](double nm_factor) {
        return sim.device().with_model(
            [&](spectrometer_model& m) { return m.expected_count(1, 144, 1000, nm_factor); });
    };
    const double dark_2 = sim.device().with_model(
        [](spectrometer_model& m) { return m.sensor(1).dark_a * 1000 + m.sensor(1).dark_b; });
    const double filtered = counts(1) - dark_2;
    EXPECT_EQ(run("filter off"), "ok");
    EXPECT_NEAR(filtered / (counts(1) - dark_2), 0.5, 1e-12);

    EXPECT_EQ(run("dark 2 0.0015 2500"), "ok");
    EXPECT_EQ(run("dark 1 0.002 1000"), "ok");
    sim.device().with_model([](spectrometer_model& m) {
        EXPECT_EQ(m.sensor(1).dark_a, 0.0015);
        EXPECT_EQ(m.sensor(1).dark_b, 2500);
        EXPECT_EQ(m.sensor(0).dark_b, 1000);
        return 0;
    });
    for (const std::string& bad : std::vector<std::string>{
             "dark 3 1 1", "dark 1 x 1", "dark 1 1", "filter", "source file",
             "source file " + (dir / "missing.txt").string(), "filter " + (dir / "none").string()})
        EXPECT_EQ(run(bad).rfind("error: ", 0), 0u) << bad;
    station::test::write_text(dir / "down.txt", "500\t1\n400\t1\n");
    EXPECT_EQ(run("filter " + (dir / "down.txt").string()).rfind("error: ", 0), 0u);
}

TEST(SpectrometerPortsFile, IsWhatThePortListerReads) {
    station::test::temp_dir dir("sim_ports");
    virtual_ports_listing l;
    l.ports.push_back({"/dev/pts/7", 7045, 1, "TS2D140SIM00000000000000000001", "spectrometer"});
    l.tcp.push_back({"spectrometer", "127.0.0.1", 40123});
    const auto file = dir / "ports.json";
    ASSERT_TRUE(write_virtual_ports_file(file, l).ok());

    const auto j = nlohmann::json::parse(station::test::read_text(file));
    EXPECT_EQ(j, nlohmann::json::parse(R"({"ports": [{"name": "/dev/pts/7", "vid": 7045, "pid": 1,
        "serial": "TS2D140SIM00000000000000000001", "device": "spectrometer"}],
        "tcp": [{"device": "spectrometer", "host": "127.0.0.1", "port": 40123}]})"));

    const auto read = station::read_virtual_ports(file);
    ASSERT_EQ(read.ports.size(), 1u);
    EXPECT_TRUE(station::is_spectrometer_port(read.ports[0]));
    EXPECT_EQ(read.ports[0].name, "/dev/pts/7");
    ASSERT_EQ(read.tcp.size(), 1u);
    EXPECT_EQ(read.tcp[0].port, 40123);

    // Nothing plugged in, nothing listening: empty lists.
    ASSERT_TRUE(write_virtual_ports_file(file, {}).ok());
    EXPECT_EQ(nlohmann::json::parse(station::test::read_text(file)),
              nlohmann::json::parse(R"({"ports": [], "tcp": []})"));
}

}  // namespace
}  // namespace station::sim

namespace station::sim {
namespace {

TEST(SpectrometerControl, WifiModuleSwitches) {
    spectrometer_sim_config cfg;
    cfg.device.clock = std::make_shared<station::test::manual_clock>();
    spectrometer_sim sim(cfg);
    const auto run = [&](const char* c) { return apply_spectrometer_control(sim, c); };
    const auto module = [&] { return sim.device().with_wifi_module([](esp_at_module& m) { return m.config(); }); };
    EXPECT_EQ(run("esp cwlap-fields 11"), "ok");
    EXPECT_EQ(run("esp escape off"), "ok");
    EXPECT_EQ(run("esp hidden on"), "ok");
    EXPECT_EQ(run("esp garble on"), "ok");
    EXPECT_EQ(run("esp ipv6 on"), "ok");
    EXPECT_EQ(run("esp join-code 2"), "ok");
    EXPECT_EQ(run("esp join-seconds 40"), "ok");
    EXPECT_EQ(run("esp deaf 1.5"), "ok");
    EXPECT_EQ(run("esp dead on"), "ok");
    const auto c = module();
    EXPECT_EQ(c.cwlap_fields, 11);
    EXPECT_FALSE(c.escape_ssids);
    EXPECT_TRUE(c.hidden_network && c.garbled_lines && c.ipv6 && c.dead);
    EXPECT_EQ(c.join_code, 2);
    EXPECT_EQ(c.join_seconds, 40);
    EXPECT_EQ(c.reset_deaf_seconds, 1.5);
    for (const char* bad : {"esp cwlap-fields 6", "esp join-code 5", "esp escape maybe", "esp deaf -1", "esp nothing 1"})
        EXPECT_EQ(run(bad).substr(0, 6), "error:") << bad;
}

}  // namespace
}  // namespace station::sim
