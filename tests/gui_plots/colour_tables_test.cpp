// The parameter, CRI and results tables, and the results-table layout file.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "gui/colour/cri_table.h"
#include "gui/colour/parameter_table.h"
#include "gui/colour/results_layout.h"
#include "gui/colour/results_table.h"
#include "support/temp_dir.h"

namespace station::gui {
namespace {

// The values carry more digits than the tables show, so each expected text also proves the
// rounding. CCT, Duv and the dominant wavelength are optional and set here; tests of the missing
// case reset them on a copy.
colorimetry::colour_result sample_result() {
    colorimetry::colour_result r;
    r.X = 95.04711;
    r.Y = 100.0049;
    r.Z = 108.8830;
    r.x = 0.312727;
    r.y = 0.329023;
    r.u = 0.197839;
    r.v = 0.312213;
    r.CCT = 6503.61;
    r.Duv = 0.0032149;
    r.L = 100.0;
    r.a = -0.00451;
    r.b = 0.01234;
    r.peak = 460;
    r.dominant = 484.44;
    return r;
}

TEST(ParameterTable, RowsRoundingsAndTags) {
    parameter_table t;
    // The rows are addressed by index from here on, so a different count has to end the test
    // before a null item is dereferenced.
    ASSERT_EQ(t.topLevelItemCount(), 14);
    EXPECT_EQ(t.topLevelItem(0)->text(0), QStringLiteral("  1."));
    EXPECT_EQ(t.topLevelItem(13)->text(0), QStringLiteral("  14."));
    EXPECT_EQ(t.topLevelItem(12)->text(1), QStringLiteral("Peak [nm]: "));
    // Indices count from zero while the printed numbers count from one, so the row labelled 1 is
    // index 0 and carries "evenrow".
    for (int i = 0; i < 14; ++i)
        EXPECT_EQ(t.topLevelItem(i)->data(0, parameter_table::tag_role).toString(),
                  i % 2 == 0 ? QStringLiteral("evenrow") : QStringLiteral("oddrow"));
    // The tag alone paints nothing; the fills of two neighbouring rows must differ as well.
    EXPECT_NE(t.topLevelItem(0)->background(2), t.topLevelItem(1)->background(2));

    t.update_data_colorymetry(sample_result());
    // The order is that of the rows: X, Y, Z, x, y, u, v, L, a, b, CCT, Duv, peak, dominant. Each
    // has its own number of decimals: 95.04711 becomes 95.05, 0.0032149 becomes 0.003215, and
    // -0.00451 becomes -0.00, keeping its sign.
    const QStringList expected{"95.05", "100.00", "108.88", "0.3127", "0.3290", "0.1978", "0.3122",
                               "100.00", "-0.00",  "0.01",   "6503.6", "0.003215", "460.0", "484.4"};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(t.value_text(i), expected[i]) << i;

    // Without CCT, Duv and dominant wavelength the other quantities are still shown.
    auto r = sample_result();
    // Rows 10, 11 and 13 must fall back to a dash, replacing the numbers of the first update. The
    // peak in row 12 is not optional here and stays set.
    r.CCT.reset();
    r.Duv.reset();
    r.dominant.reset();
    t.update_data_colorymetry(r);
    EXPECT_EQ(t.value_text(10), QStringLiteral("-"));
    EXPECT_EQ(t.value_text(11), QStringLiteral("-"));
    EXPECT_EQ(t.value_text(13), QStringLiteral("-"));
    EXPECT_EQ(t.value_text(3), QStringLiteral("0.3127"));
    EXPECT_EQ(t.value_text(9), QStringLiteral("0.01"));
}

TEST(CriTable, RaRowAndColouredIndexRows) {
    cri_table t;
    // Ra takes row 0 and R1 to R14 follow, so from there on the row number equals the index
    // number.
    ASSERT_EQ(t.topLevelItemCount(), 15);
    EXPECT_EQ(t.topLevelItem(0)->text(0), QStringLiteral("  Ra: "));
    EXPECT_EQ(t.topLevelItem(0)->data(0, cri_table::tag_role).toString(), QStringLiteral("ra"));
    EXPECT_EQ(t.topLevelItem(0)->foreground(1).color(), QColor(Qt::white));
    EXPECT_EQ(t.topLevelItem(9)->text(0), QStringLiteral("  R9: "));
    EXPECT_EQ(t.topLevelItem(9)->background(1).color(), QColor("#E60036"));
    EXPECT_EQ(t.topLevelItem(14)->background(0).color(), QColor("#006044"));
    // Light text on the dark fills, black on the others.
    for (const int row : {9, 12, 14}) EXPECT_EQ(t.topLevelItem(row)->foreground(0).color(), QColor(Qt::white)) << row;
    for (const int row : {1, 3, 10, 13}) EXPECT_EQ(t.topLevelItem(row)->foreground(1).color(), QColor(Qt::black)) << row;

    std::array<double, 14> R{};
    // The array counts from zero, so R[0] is R1 in row 1 with 90.0 and R[1] is R2 in row 2 with
    // 90.26, shown as 90.3.
    for (std::size_t i = 0; i < 14; ++i) R[i] = 90.0 + static_cast<double>(i) * 0.26;
    // R[8] is R9, shown in row 9. A negative index is a legitimate value for a saturated red and
    // must be shown as -20.0, not clipped at zero.
    R[8] = -20.04;
    t.update_data_CRI(82.351, R);
    EXPECT_EQ(t.value_text(0), QStringLiteral("82.4"));
    EXPECT_EQ(t.value_text(1), QStringLiteral("90.0"));
    EXPECT_EQ(t.value_text(2), QStringLiteral("90.3"));
    EXPECT_EQ(t.value_text(9), QStringLiteral("-20.0"));
    // Missing values must overwrite the numbers of the previous update with a dash in the Ra row
    // and in the index rows.
    t.update_data_CRI(std::nullopt, std::nullopt);
    EXPECT_EQ(t.value_text(0), QStringLiteral("-"));
    EXPECT_EQ(t.value_text(14), QStringLiteral("-"));
}

TEST(ResultsTable, EntriesAndTheirFormats) {
    results_table t;
    auto r = sample_result();
    t.show_colour(r);
    EXPECT_EQ(t.entry_text("x"), QStringLiteral("0.3127"));
    EXPECT_EQ(t.entry_text("v"), QStringLiteral("0.3122"));
    // This table rounds the CCT to whole kelvins, 6503.61 to 6504, where the parameter table shows
    // 6503.6 for the same result. Y and a have three decimals here instead of two.
    EXPECT_EQ(t.entry_text("CCT"), QStringLiteral("6504"));
    EXPECT_EQ(t.entry_text("Peak Wav."), QStringLiteral("460"));
    EXPECT_EQ(t.entry_text("Duv"), QStringLiteral("0.003215"));
    EXPECT_EQ(t.entry_text("Y"), QStringLiteral("100.005"));
    EXPECT_EQ(t.entry_text("a"), QStringLiteral("-0.005"));
    r.CCT.reset();
    r.Duv.reset();
    t.show_colour(r);
    // The two missing quantities are shown differently: CCT falls back to 0, Duv to a dash.
    EXPECT_EQ(t.entry_text("CCT"), QStringLiteral("0"));
    EXPECT_EQ(t.entry_text("Duv"), QStringLiteral("-"));
    std::array<double, 14> R{};
    // One value for all fourteen is enough for the format: 97.24 is shown as 97.2, and 95.54 for
    // Ra as 95.5.
    R.fill(97.24);
    t.show_cri(95.54, R);
    EXPECT_EQ(t.entry_text("Ra"), QStringLiteral("95.5"));
    EXPECT_EQ(t.entry_text("R14"), QStringLiteral("97.2"));
    // The next source's result without CRI does not keep these beside its own values.
    t.show_colour(r, true);
    EXPECT_EQ(t.entry_text("Ra"), QStringLiteral("-"));
    EXPECT_EQ(t.entry_text("R14"), QStringLiteral("-"));
    // Every row names its entry; Y is labelled as illuminance.
    ASSERT_EQ(t.topLevelItemCount(), static_cast<int>(results_entry_keys().size()));
    // The row is found by the key stored in it, not by its position, because the order of the rows
    // follows the layout.
    for (int i = 0; i < t.topLevelItemCount(); ++i)
        if (t.topLevelItem(i)->data(0, results_table::key_role).toString() == QStringLiteral("Y")) {
            EXPECT_EQ(t.topLevelItem(i)->text(0), QStringLiteral("Y [lx]"));
        }
}

TEST(ResultsLayout, MissingFileIsWrittenWithTheDefaults) {
    test::temp_dir dir;
    // The "libs" folder has not been created in the temporary directory, so loading has to make
    // the folder as well as the file.
    const auto file = dir.path() / "libs" / results_layout_file_name;
    const auto loaded = load_results_layout(file);
    EXPECT_TRUE(loaded.written);
    EXPECT_FALSE(loaded.problem);
    EXPECT_EQ(loaded.layout, default_results_layout());
    ASSERT_TRUE(std::filesystem::exists(file));
    // The second load finds the file the first one wrote. It must read it back to the same layout
    // and report that nothing was written.
    const auto again = load_results_layout(file);
    EXPECT_FALSE(again.written);
    EXPECT_EQ(again.layout, default_results_layout());
}

TEST(ResultsLayout, RoundTripThroughTheFile) {
    test::temp_dir dir;
    const auto file = dir / results_layout_file_name;
    auto layout = default_results_layout();
    layout.columns[0] = {"Größe", 210};  // non-ASCII survives
    layout.columns[1].heading = "Wert";
    // Changes order and visibility as well as the columns, so that the comparison after loading
    // covers each part of the layout. CCT is the fifth default row and comes first after the swap.
    std::swap(layout.rows[0], layout.rows[4]);
    layout.rows[2].visible = false;
    ASSERT_TRUE(save_results_layout(file, layout));
    const auto loaded = load_results_layout(file);
    EXPECT_FALSE(loaded.problem);
    EXPECT_EQ(loaded.layout, layout);
    EXPECT_EQ(loaded.layout.rows[0].key, "CCT");
}

TEST(ResultsLayout, UnknownAndRepeatedEntriesAreDroppedAndMissingOnesAppended) {
    // Ra appears twice: the first entry wins, and without a "visible" member it counts as shown,
    // so the later false has no effect. R99 is not a known key and is dropped. That leaves Ra and
    // x, and the entries not named follow, starting with y.
    const auto parsed = parse_results_layout(R"({"columns": [{"heading": "P", "width": 100},
        {"heading": "V", "width": 100}], "rows": [{"key": "Ra"}, {"key": "Ra", "visible": false},
        {"key": "R99"}, {"key": "x", "visible": false}]})");
    ASSERT_TRUE(parsed);
    // Whatever the text lists, the result holds as many rows as there are known keys. The assert
    // also guards the indexing below.
    ASSERT_EQ(parsed->rows.size(), results_entry_keys().size());
    EXPECT_EQ(parsed->rows[0], (results_row{"Ra", true}));
    EXPECT_EQ(parsed->rows[1], (results_row{"x", false}));
    EXPECT_EQ(parsed->rows[2].key, "y");
}

TEST(ResultsLayout, AnUnusableFileGivesTheDefaultsAndIsLeftAsItIs) {
    // The cases go from text that is no JSON, through JSON of the wrong shape, to single bad
    // members: a column too few, a width out of range, a heading or a visible flag of the wrong
    // type, and another version number.
    const char* cases[] = {
        "",
        "{not json",
        "[1, 2, 3]",
        "\xff\xfe\x00garbage",
        R"({"columns": 5, "rows": []})",
        R"({"columns": [{"heading": "P", "width": 100}], "rows": []})",
        R"({"columns": [{"heading": "P", "width": 100}, {"heading": "V", "width": 99999}], "rows": []})",
        R"({"columns": [{"heading": "P", "width": 100}, {"heading": 7, "width": 100}], "rows": []})",
        R"({"columns": [{"heading": "P", "width": 100}, {"heading": "V", "width": 100}], "rows": {}})",
        R"({"columns": [{"heading": "P", "width": 100}, {"heading": "V", "width": 100}],
            "rows": [{"key": "x", "visible": "yes"}]})",
        R"({"version": 2, "columns": [{"heading": "P", "width": 100}, {"heading": "V", "width": 100}], "rows": []})",
    };
    test::temp_dir dir;
    const auto file = dir / results_layout_file_name;
    for (const char* text : cases) {
        // The fourth case holds a zero byte, where strlen would stop after two bytes. Its length
        // is given instead: two bytes, the zero and the seven letters of "garbage" make 10. The
        // comparison is of pointers, which works because text is copied from the same array.
        const std::string content(text, text == cases[3] ? 10 : std::strlen(text));
        test::write_text(file, content);
        const auto loaded = load_results_layout(file);
        EXPECT_TRUE(loaded.problem) << text;
        EXPECT_FALSE(loaded.written) << text;
        EXPECT_EQ(loaded.layout, default_results_layout()) << text;
        // The defaults are used in memory only. The file must keep its exact bytes, so that a user
        // can still mend a layout with a typing mistake.
        EXPECT_EQ(test::read_text(file), content) << text;
    }
}

TEST(ResultsTableLayout, CorruptFileFallsBackAndTheNextChangeRepairsIt) {
    test::temp_dir dir;
    const auto file = dir / results_layout_file_name;
    // The text breaks off inside the columns array, so it cannot be parsed and the table starts
    // with the default rows.
    test::write_text(file, "{\"columns\": [");
    results_table t;
    t.load_layout(file);
    EXPECT_FALSE(t.layout_problem().empty());
    EXPECT_EQ(t.topLevelItemCount(), static_cast<int>(results_entry_keys().size()));

    t.set_entry("u", QStringLiteral("0.1978"));
    t.set_row_visible("u", false);
    // No path is passed: the table writes to the file it was given in load_layout, even though
    // that load reported a problem.
    t.save_layout();
    const auto loaded = load_results_layout(file);
    ASSERT_FALSE(loaded.problem);
    // In the default order u is the third row, and hiding it must not move it.
    EXPECT_FALSE(loaded.layout.rows[2].visible);
    EXPECT_EQ(loaded.layout.rows[2].key, "u");

    // A second table reads the changed layout; values are kept across a layout change.
    results_table second;
    second.load_layout(file);
    EXPECT_TRUE(second.layout_problem().empty());
    for (int i = 0; i < second.topLevelItemCount(); ++i)
        if (second.topLevelItem(i)->data(0, results_table::key_role).toString() == QStringLiteral("u")) {
            EXPECT_TRUE(second.topLevelItem(i)->isHidden());
        }
    // Going back to the defaults replaces the layout in which u was hidden; the text set before
    // that change must still be found under its key.
    t.set_layout(default_results_layout());
    EXPECT_EQ(t.entry_text("u"), QStringLiteral("0.1978"));
}

}  // namespace
}  // namespace station::gui
