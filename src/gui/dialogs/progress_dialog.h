// Modal progress dialog for work done on a worker thread: a text line and a determinate (0 ... 1)
// or indeterminate (moving) bar. Closing its window only raises the cancel flag; the worker looks
// at it between its steps and the owner closes the dialog with close().
//
// Threads: every member runs on the window thread; workers reach them through safe_gui_call.
// cancelled() and the token from cancel_token() may be read from any thread (the token outlives
// the dialog).
#pragma once

#include <QDialog>

#include <atomic>
#include <memory>

class QLabel;
class QProgressBar;

namespace station::gui {

class ProgressDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int bar_steps = 1000;

    explicit ProgressDialog(QWidget* master, const QString& title = QStringLiteral("Przetwarzanie..."),
                            bool indeterminate = false);

    void set_text(const QString& text);
    // Clamped to 0 ... 1; ignored while indeterminate.
    void set_progress(double value);
    // Off stops the motion and resets the bar to 0.
    void set_indeterminate(bool on);
    bool indeterminate() const { return indeterminate_; }
    bool cancelled() const { return cancelled_->load(); }
    std::shared_ptr<const std::atomic<bool>> cancel_token() const { return cancelled_; }
    // Releases the input hold and destroys the dialog (deleted when the event loop is next idle).
    void close();

    QString text() const;
    // The bar's value in 0 ... 1 (0 while indeterminate).
    double progress() const;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;  // Escape behaves as closing the window

private:
    QLabel* text_;
    QProgressBar* bar_;
    bool indeterminate_ = false;
    bool closing_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace station::gui
