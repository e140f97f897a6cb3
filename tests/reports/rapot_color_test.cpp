#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <tuple>

#include "docx_support.h"
#include "files/container.h"
#include "gui/plots/chromaticity_diagram.h"
#include "gui/reports/mail_frame.h"
#include "gui/reports/rapot_color.h"
#include "support/temp_dir.h"

using namespace station;
using namespace station::gui;
namespace fs = std::filesystem;

namespace {

class qt_environment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "reports_rapot_color_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

private:
    QApplication* app_ = nullptr;
};

[[maybe_unused]] const auto* environment = ::testing::AddGlobalTestEnvironment(new qt_environment);

const fs::path key_file = fs::path(STATION_TEST_DATA) / "files" / "test.key";

fs::path illuminant_a(const fs::path& dir, int last_nm = 780) {
    std::ifstream in(fs::path(STATION_SOURCE_DATA) / "colorimetry" / "cie_illuminant_A_1nm.csv");
    std::string line;
    std::getline(in, line);
    std::vector<double> wl, v;
    while (std::getline(in, line)) {
        const auto comma = line.find(',');
        const double w = std::stod(line.substr(0, comma));
        if (w < 380 || w > last_nm) continue;
        wl.push_back(w);
        v.push_back(std::stod(line.substr(comma + 1)));
    }
    auto key = files::read_file_key(key_file);
    EXPECT_TRUE(key);
    const fs::path f = dir / ("a_" + std::to_string(last_nm) + ".sepctr");
    EXPECT_TRUE(files::seve_file(f, *key, {}, wl, v));
    return f;
}

QString value_of(const rapot_color& w, const char* symbol) {
    for (int r = 0; r < w.table()->rowCount(); ++r)
        if (w.table()->item(r, 2)->text() == symbol) return w.table()->item(r, 3)->text();
    return {};
}

}  // namespace

TEST(RapotColor, TableBeforeAndAfterLoading) {
    test::temp_dir dir("rapot_color");
    rapot_color w(dir.path(), key_file);
    EXPECT_EQ(w.windowTitle(), "Measurement Report");
    EXPECT_EQ(w.minimumSize(), QSize(1150, 650));
    ASSERT_EQ(w.table()->rowCount(), 14);
    for (int r = 0; r < 14; ++r) EXPECT_EQ(w.table()->item(r, 3)->text(), "-") << r;
    const QStringList headers = {"Nr", "Parameter", "Symbol", "Value", "Unit", "Description"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(w.table()->horizontalHeaderItem(c)->text(), headers[c]);

    EXPECT_FALSE(w.load_file_spectrum(QString::fromStdString((dir / "x.csv").string())));
    EXPECT_FALSE(w.load_file_spectrum(QString::fromStdString(illuminant_a(dir.path(), 779).string())))
        << "without 780 nm the spectrum cannot be evaluated";
    EXPECT_EQ(value_of(w, "CCT"), "-");

    w.view_switch()->click();
    EXPECT_EQ(w.pages()->currentIndex(), 1);
    EXPECT_EQ(w.view_switch()->text(), "View Colorimetry");
    ASSERT_TRUE(w.load_file_spectrum(QString::fromStdString(illuminant_a(dir.path()).string()))) << w.status_text().toStdString();
    EXPECT_EQ(w.pages()->currentIndex(), 0) << "loading raises the Colorimetry page";
    EXPECT_EQ(w.view_switch()->text(), "View Table");
    EXPECT_EQ(value_of(w, "CCT"), "2856.0");
    EXPECT_EQ(value_of(w, "x"), "0.4476");
    EXPECT_TRUE(w.diagram()->source_shown());
    EXPECT_NEAR(w.diagram()->source().x, 0.4476, 1e-9);
    for (int r = 0; r < 14; ++r) {
        const QString sym = w.table()->item(r, 2)->text();
        const bool hl = sym == "CCT" || sym == "Duv" || sym == "CRI Ra" || sym == "Rf" || sym == "Rg";
        EXPECT_EQ(w.table()->item(r, 1)->font().bold(), hl) << sym.toStdString();
    }
}

TEST(RapotColor, GenerateReportWritesDocxAndPdf) {
    test::temp_dir dir("rapot_color_gen");
    rapot_color w(dir.path(), key_file);
    w.pdf.soffice = STATION_TEST_SUPPORT_DIR "/fake_soffice.sh";
    w.now = [] { return std::chrono::system_clock::from_time_t(1767225600); };
    QString proposed;
    QString answer;
    std::vector<std::tuple<QString, QString, bool>> messages;
    w.save_dialog = [&](const QString& folder, const QString& p) {
        EXPECT_EQ(folder.toStdString(), dir.path().string());
        proposed = p;
        return answer;
    };
    w.message = [&](const QString& t, const QString& m, bool e) { messages.emplace_back(t, m, e); };
    ASSERT_TRUE(w.load_file_spectrum(QString::fromStdString(illuminant_a(dir.path()).string())));

    answer.clear();
    w.generate_report();
    EXPECT_EQ(proposed, "Tarvik_Colorimetric_Report_2026_01_01_01_00.docx");
    EXPECT_TRUE(messages.empty()) << "cancelling ends there";
    EXPECT_FALSE(w.last_report());

    ::setenv("FAKE_SOFFICE_MODE", "ok", 1);
    answer = QString::fromStdString((dir / "report").string());  // ".docx" is added
    w.generate_report();
    ::unsetenv("FAKE_SOFFICE_MODE");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(std::get<0>(messages[0]), "Report");
    EXPECT_EQ(std::get<1>(messages[0]), "DOCX report generated:\n\n" + QString::fromStdString((dir / "report.docx").string()));
    ASSERT_TRUE(w.last_report());
    EXPECT_TRUE(fs::exists(dir / "report.pdf"));
    auto parts = test::zip_entries(test::read_text(dir / "report.docx"));
    pugi::xml_document d;
    ASSERT_TRUE(test::parse_xml(parts["word/document.xml"], d));
    bool wide = false;
    for (auto e : d.select_nodes("//wp:extent")) wide = wide || e.node().attribute("cx").as_llong() == 6120000;
    EXPECT_TRUE(wide) << "this run's stitched graphic is on page 2";
    for (const char* name : {"spectrum.png", "gammut.png", "gammut_zoom.png"})
        EXPECT_TRUE(fs::exists(dir / "images_color" / name)) << name;

    answer = QString::fromStdString((dir / "missing" / "r.docx").string());
    w.generate_report();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(std::get<0>(messages[1]), "Report error");
    EXPECT_TRUE(std::get<2>(messages[1]));

    w.show();
    w.close();
    EXPECT_FALSE(w.isVisible()) << "closing only hides";
}

// "Send Files" of the colour window: subject "Measurement Report", the last report as the single
// file (nothing before the first report), sent on the mail worker.
TEST(RapotColor, SendFilesMailsTheLastReport) {
    test::temp_dir dir("rapot_color_mail");
    rapot_color w(dir.path(), key_file);
    w.pdf.soffice = STATION_TEST_SUPPORT_DIR "/fake_soffice.sh";
    w.message = [](const QString&, const QString&, bool) {};
    std::mutex m;
    std::vector<std::tuple<std::string, std::string, bool>> calls;
    ASSERT_TRUE(w.mail()->set_sender([&](const std::string&, const std::string& subject, const std::string& path,
                                         bool single, const reports::mail_context& ctx) {
        std::lock_guard lock(m);
        calls.emplace_back(subject, path, single);
        EXPECT_EQ(ctx.store_dir, dir.path());
        return std::string(reports::mail_sent);
    }));
    auto wait_sent = [&] {
        for (int i = 0; i < 60000 && w.mail()->sending(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
        QApplication::processEvents();
        return !w.mail()->sending();
    };
    w.mail()->address_entry->setText("lab@example.org");
    w.mail()->send_button->click();
    EXPECT_EQ(w.mail()->result_label->text(), "Sending ...");
    ASSERT_TRUE(wait_sent());
    EXPECT_EQ(w.mail()->result_label->text(), "Email was sent.");

    ASSERT_TRUE(w.load_file_spectrum(QString::fromStdString(illuminant_a(dir.path()).string())));
    w.save_dialog = [&](const QString&, const QString&) { return QString::fromStdString((dir / "r.docx").string()); };
    w.generate_report();
    ASSERT_TRUE(w.last_report());
    w.mail()->send_button->click();
    ASSERT_TRUE(wait_sent());
    std::lock_guard lock(m);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_tuple(std::string("Measurement Report"), std::string(), true));
    EXPECT_EQ(calls[1], std::make_tuple(std::string("Measurement Report"), (dir / "r.docx").string(), true));
}
