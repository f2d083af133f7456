/*
 * Every message box passes through exec, which puts system reasons in its texts into Chinese and,
 * when a responder is installed, answers the box from a zero-delay timer that fires once the modal
 * loop is running. The timer gathers the box's icon, title, texts and button labels into a Shown,
 * asks the responder, then clicks the button whose label equals the answer, or rejects the box
 * when none does. information, warning and critical each build a one-button box on the stack and
 * pass it through exec.
 */
#include "ui/shell/MessageBox.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "core/base/SystemText.h"

namespace MessageBox {

namespace {
// A function-local static, built on first use and shared by every call in the process.
Responder &responder()
{
    static Responder instance;
    return instance;
}

// Gives the label a responder's answer is compared with: a null button gives empty, "&Save" gives
// "Save", and an OK button with no text gives "OK".
QString button_text(const QMessageBox &box, QAbstractButton *button)
{
    if (!button)
        return {};
    // Mnemonic markers ("&OK") are not part of what the user reads.
    QString text = button->text().remove(QLatin1Char('&'));
    if (text.isEmpty() && box.standardButton(button) == QMessageBox::Ok)
        return QStringLiteral("OK");
    return text;
}
} // namespace

void set_responder(Responder r)
{
    responder() = std::move(r);
}

bool has_responder()
{
    return static_cast<bool>(responder());
}

QAbstractButton *exec(QMessageBox &box)
{
    // A system's reason ("Permission denied") inside a Chinese sentence reads in Chinese too.
    box.setText(SystemText::in_chinese(box.text()));
    if (!box.informativeText().isEmpty())
        box.setInformativeText(SystemText::in_chinese(box.informativeText()));
    if (responder()) {
        QPointer<QMessageBox> guard(&box);
        // With the box as context, the lambda runs after exec has entered its event loop, and is
        // dropped if the box is destroyed first.
        QTimer::singleShot(0, &box, [guard]() {
            if (!guard)
                return;
            Shown shown;
            shown.icon = guard->icon();
            shown.title = guard->windowTitle();
            shown.text = guard->text();
            shown.informative = guard->informativeText();
            const auto buttons = guard->buttons();
            for (QAbstractButton *b : buttons)
                shown.buttons << button_text(*guard, b);
            shown.default_button = button_text(*guard, guard->defaultButton());
            const QString answer = responder()(shown);
            // The box is checked again after the responder returns, before any of its buttons is
            // touched.
            if (!guard)
                return;
            for (QAbstractButton *b : buttons) {
                // An empty answer never matches and falls through to reject, as Escape would; of
                // two buttons with the same label, the first in layout order is clicked.
                if (!answer.isEmpty() && button_text(*guard, b) == answer) {
                    b->click();
                    return;
                }
            }
            guard->reject();
        });
    }
    box.exec();
    return box.clickedButton();
}

static void simple(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    exec(box);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    simple(parent, QMessageBox::Information, title, text);
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    simple(parent, QMessageBox::Warning, title, text);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    simple(parent, QMessageBox::Critical, title, text);
}

} // namespace MessageBox
