#pragma once

// Keeps the mouse wheel from changing a combo box the user has not clicked into: scrolling
// over a page must never switch 复制 to 移动 or change a level. Installed once on the
// application, so it covers every combo box of every page and dialog, including those made
// later. A wheel over an unfocused combo box goes to the widget beneath it instead, so a
// scroll area still scrolls. GUI thread only.

#include <QObject>

class WheelGuard : public QObject {
    Q_OBJECT

public:
    explicit WheelGuard(QObject *parent = nullptr);

    // Applies the guard's focus rule to a combo box already polished.
    static void guard(QWidget *combo);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
