// The report windows' mail frame: the texts and colours around a mail sent on a worker.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <condition_variable>
#include <mutex>

#include "gui/reports/mail_frame.h"
#include "shell_fixture.h"

namespace station::gui {
namespace {

TEST(mail_frame_widget, sending_shows_and_the_result_is_coloured) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::string answer = std::string(reports::mail_sent);
    std::vector<std::string> calls;

    mail_frame_options o;
    o.subject = "Measurement Report";
    o.path = [] { return std::string("/results/report.docx"); };
    o.single_file = true;
    o.send = [&](const std::string& to, const std::string& subject, const std::string& path, bool single,
                 const reports::mail_context&) {
        std::unique_lock l(m);
        calls.push_back(to + "|" + subject + "|" + path + (single ? "|1" : "|0"));
        cv.wait(l, [&] { return release; });
        release = false;
        return answer;
    };
    mail_frame f(o);
    f.address_entry->setText(QStringLiteral(" lab@example.test "));

    struct step {
        std::string answer;
        const char* colour;
    };
    for (const auto& s : std::vector<step>{{std::string(reports::mail_sent), "darkgreen"},
                                           {std::string(reports::mail_not_sent), "orange"},
                                           {std::string(reports::mail_not_connected), "orange"},
                                           {"", "orange"}}) {
        answer = s.answer;
        f.send_files();
        EXPECT_EQ(f.result_label->text(), QStringLiteral("Sending ..."));
        EXPECT_TRUE(f.result_label->styleSheet().contains(QStringLiteral("white")));
        EXPECT_FALSE(f.send_button->isEnabled());
        f.send_files();  // a second press while sending does nothing
        {
            std::lock_guard l(m);
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(test::wait_until([&] { return !f.sending(); }));
        EXPECT_EQ(f.result_label->text().toStdString(), s.answer);
        EXPECT_TRUE(f.result_label->styleSheet().contains(QLatin1String(s.colour))) << s.answer;
        EXPECT_TRUE(f.send_button->isEnabled());
    }
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.front(), "lab@example.test|Measurement Report|/results/report.docx|1");
}

}  // namespace
}  // namespace station::gui
