// The status line at the bottom of the main window. It keeps one line of fixed height whatever it
// is told: a text wider than the window is drawn shortened in the middle ("File not loaded: /hom…
// lamp.sepctr"), with the whole text as its tooltip, and its size never follows the text, so a
// long message cannot push the columns of the window about. text() is the whole text.
// Window thread only.
#pragma once

#include <QLabel>

namespace station::gui {

class status_label : public QLabel {
    Q_OBJECT
public:
    explicit status_label(const QString& text, QWidget* parent = nullptr);

    // The text as drawn in the current width (elided in the middle when it does not fit).
    QString shown_text() const;
    bool elided() const { return shown_text() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Sets the text and its tooltip (the tooltip only when the text is cut).
    void set_status_text(const QString& text);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void fix_height();
    void refresh_tooltip();
};

}  // namespace station::gui
