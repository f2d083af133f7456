/*
 * Builds and shows a frameless, fixed-size dialog with rounded corners: a contact card image, a
 * contact button, and a close button placed by hand over the top-right corner.
 * create_author_dialog only builds it, with no parent, so whoever calls it owns it. author runs it
 * modally and deletes it.
 */
#include "ui/shell/AuthorDialog.h"

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/common.h"
#include "ui/shell/Stylesheet.h"
#include "ui/shell/WindowShape.h"

QDialog *create_author_dialog()
{
    // The flags of a plain QDialog, read from a temporary one, plus frameless: the dialog keeps
    // its window type without a system frame.
    auto *dialog = new QDialog(nullptr, QDialog().windowFlags() | Qt::FramelessWindowHint);
    dialog->setObjectName(QStringLiteral("author_dialog"));
    dialog->setFixedSize(320, 450);
    // Radius 16 on the fixed 320 by 450 size.
    WindowShape::round_corners(dialog, 16);

    auto *outer = new QVBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *container = new QWidget(dialog);
    container->setObjectName(QStringLiteral("author_container"));
    container->setAttribute(Qt::WA_StyledBackground);
    container->setStyleSheet(load_stylesheet(QStringLiteral("author.dialog.setStyleSheet.css")));
    outer->addWidget(container);

    auto *column = new QVBoxLayout(container);
    auto *card = new QLabel(container);
    card->setObjectName(QStringLiteral("author_card"));
    card->setAlignment(Qt::AlignCenter);
    card->setPixmap(QPixmap(get_resource_path(QStringLiteral("resources/img/activity/QQ_名片.png"))));
    column->addWidget(card, 0, Qt::AlignCenter);

    // Both buttons only close the dialog, this one with accept and the close button with reject,
    // and author ignores which.
    auto *contact = new QPushButton(QStringLiteral("手机QQ扫码·联系开发者"), container);
    contact->setObjectName(QStringLiteral("author_contact_button"));
    QObject::connect(contact, &QPushButton::clicked, dialog, &QDialog::accept);
    column->addWidget(contact);

    auto *close = new QPushButton(container);
    close->setObjectName(QStringLiteral("author_close_button"));
    close->setFixedSize(28, 28);
    close->setIcon(QIcon(get_resource_path(QStringLiteral("resources/img/窗口控制/关闭作者.svg"))));
    close->setAttribute(Qt::WA_TranslucentBackground);
    close->setStyleSheet(load_stylesheet(QStringLiteral("close_button.setStyleSheet.css")));
    // Placed outside the layout: 320 wide minus the button's 28 minus a 12 margin puts its left
    // edge at x 280, 6 down from the top.
    close->move(320 - 28 - 12, 6);
    // Raised so the container's later layout children cannot cover it.
    close->raise();
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::reject);

    return dialog;
}

void author()
{
    QDialog *dialog = create_author_dialog();
    dialog->exec();
    // Has no parent, so nothing else would free it.
    delete dialog;
}
