// The mail frame of the report windows: "Send files by email to: ", the address, "Send Files" and
// the result line. Sending runs on a worker, so "Sending ..." shows while the mail goes out.
// Threads: the window thread; the worker touches no widget.
#pragma once

#include <QFrame>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "reports/mail.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace station::gui {

struct mail_frame_options {
    std::string subject;                // "IES Visualiser Results" or "Measurement Report"
    std::function<std::string()> path;  // the folder or file to send, read at each press
    bool single_file = false;
    bool vertical = false;  // label, address, button and result under each other (narrow panels)
    reports::mail_context context;
    // The sending itself (send_wyniki_mail unless replaced).
    std::function<std::string(const std::string& recipient, const std::string& subject,
                              const std::string& path, bool single_file, const reports::mail_context& ctx)>
        send;
};

class mail_frame : public QFrame {
    Q_OBJECT
public:
    explicit mail_frame(mail_frame_options options, QWidget* parent = nullptr);
    ~mail_frame() override;  // waits for a mail on its way

    // "Send Files": ignored while a mail is on its way.
    void send_files();
    bool sending() const { return sending_.load(); }
    // Replaces the sending; refused (false) while a mail is on its way.
    bool set_sender(decltype(mail_frame_options::send) send);

    QLineEdit* address_entry = nullptr;
    QPushButton* send_button = nullptr;
    QLabel* result_label = nullptr;

private:
    void show_result(const QString& text, const char* colour);

    mail_frame_options options_;
    std::atomic<bool> sending_{false};
    std::thread worker_;
};

}  // namespace station::gui
