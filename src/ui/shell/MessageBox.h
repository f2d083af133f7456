#pragma once

// Every modal message box of the program goes through here, so tests can answer a box the
// moment it opens (by the text of the button to press) while the real box still runs.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

namespace MessageBox {

struct Shown {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informative;
    QStringList buttons; // texts of the buttons, in the order the box lays them out
    QString default_button;
};

// Answers a shown box with the text of the button to press; an empty answer closes the box
// (Escape). Installed by tests; the program has none.
using Responder = std::function<QString(const Shown &)>;
void set_responder(Responder responder);
bool has_responder();

// Runs the box modally and returns the button that closed it (nullptr when closed).
QAbstractButton *exec(QMessageBox &box);

void information(QWidget *parent, const QString &title, const QString &text);
void warning(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);

} // namespace MessageBox
