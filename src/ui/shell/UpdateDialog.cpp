/*
 * Builds the start-up update notice and decides whether to show it. check_update runs the update
 * check, passes the result to create_update_dialog, and execs the dialog modally when one comes
 * back. When a dialog is built with necessary set, its cancel button is hidden, its download
 * button calls force_quit, and close events are ignored, so it ends the program or is rejected
 * with Escape. Otherwise the two buttons simply reject or accept.
 */
#include "ui/shell/UpdateDialog.h"

#include "ui/shell/WindowShape.h"

#include <QCloseEvent>
#include <QIcon>

#include <cstdio>
#include <cstdlib>

#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/update/UpdateCheck.h"

const QString UpdateDialog::kFallbackLink = QStringLiteral("https://moxafen.invalid/download");

UpdateDialog::UpdateDialog(const QString &title, const QString &content, bool necessary, const QString &link)
    : QDialog(nullptr)
    , m_ui(std::make_unique<Ui_UpdateDialog>())
    , m_necessary(necessary)
    , m_link(link)
{
    m_ui->setupUi(this);
    // Frameless, so the window manager draws no title bar or close button; round_corners then
    // shapes the window by translucency or by a mask, depending on the system.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    WindowShape::round_corners(this, 25);
    setWindowTitle(QStringLiteral("墨禾通知"));
    setWindowIcon(QIcon(get_resource_path(QStringLiteral("resources/img/icon.ico"))));

    m_ui->label_title->setText(title);
    m_ui->label_content->setText(content);

    if (m_necessary) {
        m_ui->pushButton_cancel->hide();
        connect(m_ui->pushButton_download, &QPushButton::clicked, this, &UpdateDialog::force_quit);
    } else {
        connect(m_ui->pushButton_cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(m_ui->pushButton_download, &QPushButton::clicked, this, &QDialog::accept);
    }
}

UpdateDialog::~UpdateDialog() = default;

void UpdateDialog::force_quit()
{
    // Start-up is still inside the main window's constructor: nothing is left to save, and
    // unwinding through the modal loop would only run the window's construction on.
    std::fflush(nullptr);
    // _Exit skips atexit handlers and static destructors, so the flush of every stdio output
    // stream just above is the only thing that gets buffered output out.
    std::_Exit(1);
}

void UpdateDialog::closeEvent(QCloseEvent *event)
{
    // The mandatory notice is only left through its button (or Escape, which rejects).
    if (m_necessary) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

std::unique_ptr<UpdateDialog> create_update_dialog(const UpdateCheckResult &result)
{
    std::unique_ptr<UpdateDialog> dialog;
    switch (result.kind) {
    case UpdateCheckResult::Kind::Nothing:
        return dialog;
    case UpdateCheckResult::Kind::Notice:
        return std::make_unique<UpdateDialog>(result.headline, result.text, true, result.link);
    case UpdateCheckResult::Kind::NetworkFailure:
        dialog = std::make_unique<UpdateDialog>(QStringLiteral("网络连接失败"),
            QStringLiteral("别担心，这只是一次小小的插曲，您的满意始终是我们的追求。\n\n")
                + QStringLiteral("网络开了点小差")
                + QStringLiteral("\n\n请检查网络后重新启动，我们期待不久的将来与您重逢。"),
            true, UpdateDialog::kFallbackLink);
        break;
    case UpdateCheckResult::Kind::Failure:
        dialog = std::make_unique<UpdateDialog>(QStringLiteral("检查更新失败"),
            QStringLiteral(
                "更新失败，但您的支持始终是我们前行的重要力量。未来可期，敬请放心，我们一直在努力。\n")
                + QStringLiteral("检查更新时出错了: %1").arg(result.error),
            true, UpdateDialog::kFallbackLink);
        break;
    }
    // Reached only for the two failure kinds, since Nothing and Notice return earlier. Both are
    // built as necessary, so the relabelled button still calls force_quit.
    dialog->ui()->pushButton_download->setText(QStringLiteral("我知道了"));
    return dialog;
}

void check_update(const ConfigManager &store)
{
    const std::unique_ptr<UpdateDialog> dialog = create_update_dialog(UpdateCheck::run_update_check(store));
    if (dialog)
        dialog->exec();
}
