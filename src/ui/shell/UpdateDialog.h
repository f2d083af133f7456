#pragma once

// The update notice shown at start-up, and the check that decides whether to show it. The
// notice is modal and, in its mandatory form, can only end the program. GUI thread only.

#include <QDialog>
#include <QString>

#include <memory>

#include "ui_UpdateDialog.h"

struct UpdateCheckResult;
class ConfigManager;

class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    // The fallback link handed to the failure notices; nothing opens it.
    static const QString kFallbackLink;

    UpdateDialog(
        const QString &title, const QString &content, bool necessary = true, const QString &link = QString());
    ~UpdateDialog() override;

    Ui_UpdateDialog *ui() const { return m_ui.get(); }
    bool necessary() const { return m_necessary; }
    QString link() const { return m_link; }

    // Ends the program at once with exit code 1.
    static void force_quit();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui_UpdateDialog> m_ui;
    bool m_necessary;
    QString m_link;
};

// The notice for a check's result, or nullptr when there is nothing to show.
std::unique_ptr<UpdateDialog> create_update_dialog(const UpdateCheckResult &result);

// Checks the announcement page and runs the notice modally when there is one; pressing its
// button ends the program. Returns when there is nothing to show or the notice was dismissed
// with Escape.
void check_update(const ConfigManager &store);
