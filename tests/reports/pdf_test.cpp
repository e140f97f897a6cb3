#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "docx_support.h"
#include "reports/docx_text.h"
#include "reports/docx_writer.h"
#include "reports/pdf_convert.h"
#include "support/temp_dir.h"

using namespace station;
using namespace station::reports;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path fake_soffice = fs::path(STATION_TEST_SUPPORT_DIR) / "fake_soffice.sh";

bool process_gone(long pid) {
    if (::kill(pid_t(pid), 0) != 0) return errno == ESRCH;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(st, s);
    const auto close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() && (s[close + 2] == 'Z' || s[close + 2] == 'X');
}

fs::path write_docx(const fs::path& dir, const std::string& name, const std::string& text) {
    docx_document doc;
    doc.paragraph(text, text_style(24, true));
    const fs::path p = dir / name;
    EXPECT_TRUE(doc.save(p));
    return p;
}

class env_var {
public:
    env_var(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~env_var() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(DocxToPdf, FakeConverterOutcomes) {
    struct tc {
        const char* mode;
        std::chrono::milliseconds timeout, grace;
        const char* message;  // nullptr: success
    } cases[] = {
        {"hang", 1000ms, 5000ms, "PDF not created: LibreOffice did not finish within 1 s"},
        {"ignore_term", 500ms, 500ms, "PDF not created: LibreOffice did not finish within 0.5 s"},
        {"noop", 60000ms, 5000ms, "PDF not created: LibreOffice could not read the document"},
        {"fail", 60000ms, 5000ms, "PDF not created: LibreOffice exit code 1"},
        {"truncated", 60000ms, 5000ms, "PDF not created: LibreOffice could not read the document"},
        {"empty", 60000ms, 5000ms, "PDF not created: LibreOffice could not read the document"},
        {"slow", 60000ms, 5000ms, nullptr},
        {"ok", 60000ms, 5000ms, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::temp_dir dir("pdf_fake");
        const fs::path docx = write_docx(dir.path(), "Report 1.docx", "hello");
        const std::string before = test::read_text(docx);
        const fs::path log = dir / "log.txt";
        env_var mode("FAKE_SOFFICE_MODE", c.mode);
        env_var logv("FAKE_SOFFICE_LOG", log.string());
        pdf_options opt;
        opt.soffice = fake_soffice.string();
        opt.timeout = c.timeout;
        opt.kill_grace = c.grace;
        auto r = docx_to_pdf(docx, opt);
        if (c.message) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.err().what(), c.message);
            EXPECT_FALSE(fs::exists(dir / "Report 1.pdf"));
        } else {
            ASSERT_TRUE(r) << r.err().what();
            EXPECT_EQ(r.value(), dir / "Report 1.pdf");
            EXPECT_EQ(test::read_text(r.value()).substr(0, 4), "%PDF");
        }
        EXPECT_EQ(test::read_text(docx), before) << "the DOCX is kept as it was";

        std::ifstream in(log);
        std::string line;
        std::vector<std::string> args;
        std::vector<long> pids;
        while (std::getline(in, line)) {
            if (line.rfind("arg ", 0) == 0) args.push_back(line.substr(4));
            if (line.rfind("pid ", 0) == 0) pids.push_back(std::stol(line.substr(4)));
        }
        ASSERT_EQ(args.size(), 8u);
        EXPECT_EQ(args[0].rfind("-env:UserInstallation=file:///", 0), 0u);
        EXPECT_NE(args[0].find("/lo_"), std::string::npos);
        EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 6),
                  (std::vector<std::string>{"--headless", "--norestore", "--convert-to", "pdf", "--outdir"}));
        EXPECT_EQ(args[7], docx.string());
        EXPECT_FALSE(fs::exists(args[0].substr(std::string("-env:UserInstallation=file://").size())));
        EXPECT_FALSE(fs::exists(args[6])) << "temporary output folder removed";
        ASSERT_FALSE(pids.empty());
        // A killed helper of the converter ends a moment after the signal (later still on a
        // loaded machine); it must go, not linger.
        for (long pid : pids) {
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (!process_gone(pid) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
            EXPECT_TRUE(process_gone(pid)) << "pid " << pid;
        }
    }
}

TEST(DocxToPdf, NoConverterFound) {
    test::temp_dir dir("pdf_none");
    const fs::path docx = write_docx(dir.path(), "a.docx", "x");
    env_var path("PATH", (dir / "empty-bin").string());
    for (const std::string setting : {"", "/nonexistent/soffice", "soffice"}) {
        pdf_options opt;
        opt.soffice = setting;
        auto r = docx_to_pdf(docx, opt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.err().what(), "PDF not created: LibreOffice not found");
    }
    EXPECT_TRUE(fs::exists(docx));
}

TEST(DocxToPdf, RealLibreOfficeShowsHostileTextAndRunsTwice) {
    if (!find_soffice("")) GTEST_SKIP() << "LibreOffice is not installed";
    test::temp_dir dir("pdf_real");
    const std::string hostile = std::string("A<&>\"'B\x01" "C\x0c" "D\xFF" "E") +
                                reinterpret_cast<const char*>(u8"\uFFFF\u202EF\U0001F600G ") + std::string(10000, 'x');
    docx_document doc;
    doc.paragraph(hostile, {});
    auto t = doc.table({3000, 3000});
    t.row().cell("Value");
    t.cell("9561.0");
    doc.footer_paragraph().text("Lab | Report | ").page_number();
    ASSERT_TRUE(doc.save(dir / "one.docx"));
    const fs::path second = write_docx(dir.path(), "two.docx", "Second document 12345");

    result<fs::path> r1 = error{""}, r2 = error{""};
    std::thread t1([&] { r1 = docx_to_pdf(dir / "one.docx"); });
    std::thread t2([&] { r2 = docx_to_pdf(second); });
    t1.join();
    t2.join();
    ASSERT_TRUE(r1) << r1.err().what();
    ASSERT_TRUE(r2) << r2.err().what();
    const std::string text = test::pdf_text(r1.value());
    std::string flat;
    for (char c : text)
        if (c != '\n' && c != ' ') flat += c;
    // Visible characters in their order (pdftotext may break the long run of x into lines).
    const std::string want = reinterpret_cast<const char*>(u8"A<&>\"'BCD\uFFFDEF");
    EXPECT_NE(flat.find(want), std::string::npos) << text.substr(0, 200);
    EXPECT_NE(flat.find("9561.0"), std::string::npos);
    EXPECT_NE(flat.find(std::string(500, 'x')), std::string::npos);
    EXPECT_NE(test::pdf_text(r2.value()).find("Second document 12345"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "one.docx"));

    // A temporary folder with a blank and non-ASCII letters still gives a valid profile URL.
    fs::create_directories(dir / "tmp dir ż");
    env_var tmp("TMPDIR", (dir / "tmp dir ż").string());
    const fs::path third = write_docx(dir.path(), "three.docx", "Third 777");
    auto r3 = docx_to_pdf(third);
    ASSERT_TRUE(r3) << r3.err().what();
    EXPECT_NE(test::pdf_text(r3.value()).find("Third 777"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "tmp dir ż")) << "profile and output removed";
}
