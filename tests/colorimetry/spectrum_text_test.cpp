// Reading two-column spectra from text.
#include <gtest/gtest.h>

#include <cmath>

#include "colorimetry/spectrum_text.h"

namespace station::colorimetry {
namespace {

// Comma, semicolon and tab all separate the columns, spaces around them are ignored, and a text
// header adds no row.
TEST(SpectrumText, AcceptsTheSeparatorsAndAHeader) {
    struct row {
        const char* text;
        std::size_t rows;
        double last_value;
    };
    // The third text has a UTF-8 byte order mark, CRLF line ends and a blank line, yet must give
    // two rows.
    for (const row& c : {row{"380,1\n381,2.5\n", 2, 2.5}, row{"wavelength_nm,value\n380,1\n381,2\n", 2, 2},
                         row{"\xEF\xBB\xBFnm;W/m2\r\n380;1e-3\r\n\r\n381;2E-3\r\n", 2, 2e-3},
                         row{"380\t1\n 381 \t 4 \n", 2, 4}, row{"380, 1\n381 ,+3", 2, 3}}) {
        auto r = parse_two_column_spectrum(c.text);
        ASSERT_TRUE(r.ok()) << c.text << ": " << r.err().what();
        ASSERT_EQ(r->size(), c.rows);
        EXPECT_EQ(r->front().wavelength, 380);
        EXPECT_EQ(r->back().value, c.last_value);
    }
}

// Lines count from 1; 0 means the text as a whole held no data.
TEST(SpectrumText, RefusesWhatItCannotReadWithTheLine) {
    struct row {
        const char* text;
        std::size_t line;
        const char* reason;
    };
    for (const row& c : {row{"380;0,5\n", 1, "decimal point"}, row{"380,0,5\n", 1, "two columns"},
                         row{"380,1\n381,abc\n", 2, "not a number"}, row{"380,1\nfoo,2\n", 2, "not a number"},
                         row{"380,1\n381 2\n", 2, "two columns"}, row{"", 0, "no data"},
                         row{"header only\n", 0, "no data"}, row{"380,1\n381,\n", 2, "not a number"}}) {
        auto r = parse_two_column_spectrum(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.err().line, c.line) << c.text;
        // Matching a fragment leaves the rest of the message free to change.
        EXPECT_NE(r.err().message.find(c.reason), std::string::npos) << r.err().message;
    }
}

TEST(SpectrumText, NonFiniteNumbersAreReadForTheEngineToRefuse) {
    auto r = parse_two_column_spectrum("380,nan\n381,inf\n");
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(std::isnan((*r)[0].value));
}

}  // namespace
}  // namespace station::colorimetry
