/*
 * Builds the web-service settings form from the store, writes every field back on Save, and runs a
 * single AMap request for 测试. save tries every field even after one fails and reports false if any
 * write failed; accept closes the dialog only on success and otherwise shows a warning and stays
 * open. test_key makes the request inside the click handler, with a wait cursor set and the button
 * disabled until it returns, then turns the reply's outcome into one sentence with the key masked
 * out.
 */
#include "ui/shell/SettingsDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/base/Settings.h"
#include "core/base/SystemText.h"
#include "core/base/config_manager.h"
#include "core/net/AmapClient.h"
#include "ui/shell/AuthorDialog.h"
#include "ui/shell/MessageBox.h"

SettingsDialog::SettingsDialog(ConfigManager &store, QWidget *parent)
    : QDialog(parent)
    , m_store(store)
    , m_key(new QLineEdit(this))
    , m_show_key(new QCheckBox(QStringLiteral("显示"), this))
    , m_amap_host(new QLineEdit(this))
    , m_ipinfo_host(new QLineEdit(this))
    , m_update_url(new QLineEdit(this))
    , m_feedback_url(new QLineEdit(this))
    , m_test(new QPushButton(QStringLiteral("测试"), this))
    , m_result(new QLabel(this))
{
    setWindowTitle(QStringLiteral("设置"));
    setObjectName(QStringLiteral("SettingsDialog"));

    m_key->setObjectName(QStringLiteral("lineEdit_amapKey"));
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(QStringLiteral("用于地址命名和地址查询"));
    // Fields start from the stored values, and the two hosts show their defaults as placeholders,
    // which is what save stores for an emptied host.
    m_key->setText(Settings::text(store, Settings::amap_key));
    m_show_key->setObjectName(QStringLiteral("checkBox_showKey"));
    // Only the echo mode changes; the text is the same either way.
    connect(m_show_key, &QCheckBox::toggled, this,
        [this](bool shown) { m_key->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
    m_amap_host->setText(Settings::text(store, Settings::amap_host));
    m_amap_host->setPlaceholderText(Settings::amap_host.fallback());
    m_ipinfo_host->setText(Settings::text(store, Settings::ipinfo_host));
    m_ipinfo_host->setPlaceholderText(Settings::ipinfo_host.fallback());
    m_update_url->setText(Settings::text(store, Settings::update_url));
    m_feedback_url->setText(Settings::text(store, Settings::feedback_url));
    m_result->setObjectName(QStringLiteral("label_testResult"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto *key_row = new QHBoxLayout;
    key_row->addWidget(m_key, 1);
    key_row->addWidget(m_show_key);
    key_row->addWidget(m_test);
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("高德地图 Web 服务 Key"), key_row);
    // An unlabelled row right under the key, so the test outcome sits beside the field it tested.
    form->addRow(QString(), m_result);
    form->addRow(QStringLiteral("高德地图服务地址"), m_amap_host);
    form->addRow(QStringLiteral("IP 定位服务地址"), m_ipinfo_host);
    form->addRow(QStringLiteral("公告地址"), m_update_url);
    form->addRow(QStringLiteral("反馈链接"), m_feedback_url);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("保存"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // accepted reaches the overridden accept, which saves before closing.
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    connect(m_test, &QPushButton::clicked, this, &SettingsDialog::test_key);
    // The author's page, which this button opened before it opened the settings.
    QPushButton *about = buttons->addButton(QStringLiteral("联系作者"), QDialogButtonBox::ActionRole);
    connect(about, &QPushButton::clicked, this, [] { author(); });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(560);
}

bool SettingsDialog::save()
{
    // Each setting paired with its field, so one loop saves all five.
    const std::pair<const Settings::Key *, QLineEdit *> fields[] = {
        { &Settings::amap_key, m_key },
        { &Settings::amap_host, m_amap_host },
        { &Settings::ipinfo_host, m_ipinfo_host },
        { &Settings::update_url, m_update_url },
        { &Settings::feedback_url, m_feedback_url },
    };
    bool saved = true;
    for (const auto &[key, field] : fields) {
        // An emptied host goes back to its default.
        QString value = field->text().trimmed();
        // The key is the one field stored empty when cleared; the announcement and feedback
        // addresses fall back to their defaults as the hosts do.
        if (value.isEmpty() && key != &Settings::amap_key)
            value = key->fallback();
        // The write comes first in the expression, so a failure does not skip later fields; saved
        // stays false once any write has failed.
        saved = m_store.update_setting(key->key(), value) && saved;
    }
    return saved;
}

void SettingsDialog::accept()
{
    // On failure the dialog stays open with the typed values, so the user can try again.
    if (!save()) {
        MessageBox::warning(
            this, QStringLiteral("保存失败"), QStringLiteral("无法写入配置文件，设置未能保存。"));
        return;
    }
    QDialog::accept();
}

void SettingsDialog::test_key()
{
    const QString key = m_key->text().trimmed();
    // An empty key sends no request.
    if (key.isEmpty()) {
        m_result->setText(QStringLiteral("请先填写 Key。"));
        return;
    }
    m_test->setEnabled(false);
    m_result->setText(QStringLiteral("正在测试..."));
    // Override cursors stack, so this set is paired with exactly one restore after the request.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // One reverse geocoding of a fixed place: what the arrange run asks for.
    const AmapClient client(key, m_amap_host->text().trimmed(), kTestDeadlineMs);
    const AmapReply reply = client.get(QStringLiteral("/v3/geocode/regeo"),
        { { QStringLiteral("location"), QStringLiteral("116.397428,39.90923") } });
    QApplication::restoreOverrideCursor();
    m_test->setEnabled(true);

    QString text;
    switch (reply.outcome) {
    case AmapReply::Outcome::BadHost:
        text = QStringLiteral("服务地址不是有效的网址。");
        break;
    case AmapReply::Outcome::TimedOut:
        // Shown in whole seconds: 5000 ms reads as 5.
        text = QStringLiteral("%1 秒内没有收到回应（连接超时）。").arg(kTestDeadlineMs / 1000);
        break;
    case AmapReply::Outcome::Failed:
        text = QStringLiteral("无法连接服务: %1").arg(SystemText::in_chinese(reply.error));
        break;
    case AmapReply::Outcome::NotJson:
    // Both kinds of unreadable body share one message, with the HTTP status.
    case AmapReply::Outcome::NotObject:
        text = QStringLiteral("服务返回了无法识别的内容（HTTP %1）。").arg(reply.http_status);
        break;
    case AmapReply::Outcome::Answered:
        // An answer splits three ways: success, spent quota, or any other refusal, which shows the
        // server's info and infocode, with a stock reason when info is absent.
        if (reply.succeeded())
            text = QStringLiteral("Key 可用：服务已正常回应。");
        else if (reply.quota_spent())
            text = QStringLiteral("Key 本月的调用额度已用完（%1）。").arg(reply.infocode.value_or(QString()));
        else
            text = QStringLiteral("服务拒绝了请求：%1（%2）")
                       .arg(reply.info.value_or(QStringLiteral("未知原因")),
                           reply.infocode.value_or(QString()));
        break;
    }
    // Whatever the server echoed, the key does not stand in what is shown.
    m_result->setText(client.mask(text));
}
