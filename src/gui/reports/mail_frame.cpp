#include "gui/reports/mail_frame.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/error_hooks.h"
#include "gui/app/safe_gui_call.h"

namespace station::gui {

mail_frame::mail_frame(mail_frame_options options, QWidget* parent)
    : QFrame(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("mail_frame"));
    if (!options_.send) options_.send = reports::send_wyniki_mail;
    QBoxLayout* row = options_.vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(this))
                                        : static_cast<QBoxLayout*>(new QHBoxLayout(this));
    row->addWidget(new QLabel(QStringLiteral("Send files by email to: "), this));
    address_entry = new QLineEdit(this);
    address_entry->setObjectName(QStringLiteral("mail_address"));
    row->addWidget(address_entry, options_.vertical ? 0 : 1);
    send_button = new QPushButton(QStringLiteral("Send Files"), this);
    send_button->setObjectName(QStringLiteral("mail_send"));
    connect(send_button, &QPushButton::clicked, this, &mail_frame::send_files);
    row->addWidget(send_button);
    result_label = new QLabel(this);
    result_label->setObjectName(QStringLiteral("mail_result"));
    result_label->setWordWrap(options_.vertical);
    row->addWidget(result_label, options_.vertical ? 0 : 1);
}

bool mail_frame::set_sender(decltype(mail_frame_options::send) send) {
    if (sending_.load()) return false;
    if (worker_.joinable()) worker_.join();
    options_.send = send ? std::move(send) : reports::send_wyniki_mail;
    return true;
}

mail_frame::~mail_frame() {
    if (worker_.joinable()) worker_.join();
}

void mail_frame::show_result(const QString& text, const char* colour) {
    result_label->setText(text);
    result_label->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void mail_frame::send_files() {
    if (sending_.exchange(true)) return;
    if (worker_.joinable()) worker_.join();  // the previous one has ended
    const std::string recipient = address_entry->text().trimmed().toStdString();
    const std::string path = options_.path ? options_.path() : std::string();
    show_result(QStringLiteral("Sending ..."), "white");
    send_button->setEnabled(false);
    worker_ = start_thread("mail", [this, recipient, path] {
        std::string result;
        try {
            result = options_.send(recipient, options_.subject, path, options_.single_file, options_.context);
        } catch (...) {
            result = std::string(reports::mail_not_connected);
            safe_gui_call(this, [this, r = QString::fromStdString(result)] {
                show_result(r, "orange");
                send_button->setEnabled(true);
                sending_ = false;
            });
            throw;
        }
        safe_gui_call(this, [this, r = QString::fromStdString(result)] {
            show_result(r, r == QLatin1String(reports::mail_sent.data(), reports::mail_sent.size())
                               ? "darkgreen"
                               : "orange");
            send_button->setEnabled(true);
            sending_ = false;
        });
    });
}

}  // namespace station::gui
