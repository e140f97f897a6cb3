// Point spectra written on the writer's own thread.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "files/container.h"
#include "sequences/lid_spectrum_writer.h"
#include "support/temp_dir.h"

namespace station {
namespace {

TEST(LidSpectrumWriter, WritesEveryQueuedPointAndNamesTheOnesThatFail) {
    test::temp_dir tmp;
    const fernet::key key = fernet::generate_key();
    std::vector<lid_spectrum_record> plane;
    for (int k = 0; k < 4; ++k) {
        lid_spectrum_record r;
        r.c = 15;
        r.gamma = -2.5 * k;  // stored without sign
        r.info = {{"Channel:", std::string("Channel 2")}};
        r.wavelengths = {380, 381, 382};
        r.values = {0.1 * k, 0.2, 0.3};
        plane.push_back(r);
    }
    lid_spectrum_record bad = plane[1];
    bad.gamma = 45.0;
    bad.values[0] = std::numeric_limits<double>::quiet_NaN();  // a file no station could read
    plane.push_back(bad);
    {
        lid_spectrum_writer w(tmp.path(), key);
        w.push(plane);
        EXPECT_TRUE(plane.empty());
        ASSERT_TRUE(w.wait_idle(60));
        EXPECT_EQ(w.written(), 4u);
        ASSERT_EQ(w.failures().size(), 1u);
        EXPECT_EQ(w.failures()[0].rfind("C15_y_45.0.sepctr: ", 0), 0u) << w.failures()[0];
        // What is queued at destruction is still written.
        std::vector<lid_spectrum_record> last(1);
        last[0].c = 30;
        last[0].gamma = 90;
        last[0].wavelengths = {380};
        last[0].values = {1};
        w.push(last);
    }
    const auto dir = tmp.path() / "Spectral_distributions";
    for (const char* name : {"C15_y_0.0.sepctr", "C15_y_2.5.sepctr", "C15_y_5.0.sepctr", "C15_y_7.5.sepctr",
                             "C30_y_90.sepctr"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / name)) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "C15_y_45.0.sepctr"));
    const auto m = files::load_file(dir / "C15_y_7.5.sepctr", key);
    ASSERT_TRUE(m) << m.err().what();
    EXPECT_EQ(m->values, (std::vector<double>{0.1 * 3, 0.2, 0.3}));
}

}  // namespace
}  // namespace station
