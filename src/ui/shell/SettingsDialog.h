#pragma once

// The settings of the web services, from the header's settings button: the AMap web-service
// key (masked unless shown), the AMap and IP-location hosts, the announcement address and the
// feedback link, saved into the configuration's settings. 测试 asks AMap once, within five
// seconds, and says what came back; the key never appears in what it shows. GUI thread.

#include <QDialog>
#include <QString>

class ConfigManager;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(ConfigManager &store, QWidget *parent = nullptr);

    // How long 测试 waits for AMap.
    static constexpr int kTestDeadlineMs = 5000;

    // The fields, for tests.
    QLineEdit *key_field() const { return m_key; }
    QCheckBox *show_key_box() const { return m_show_key; }
    QLineEdit *amap_host_field() const { return m_amap_host; }
    QLineEdit *ipinfo_host_field() const { return m_ipinfo_host; }
    QLineEdit *update_url_field() const { return m_update_url; }
    QLineEdit *feedback_url_field() const { return m_feedback_url; }
    QPushButton *test_button() const { return m_test; }
    QLabel *test_result() const { return m_result; }

    // Stores the fields; false when the store could not be written.
    bool save();

public Q_SLOTS:
    void accept() override;
    // One request to AMap with the key and host as typed now.
    void test_key();

private:
    ConfigManager &m_store;
    QLineEdit *m_key;
    QCheckBox *m_show_key;
    QLineEdit *m_amap_host;
    QLineEdit *m_ipinfo_host;
    QLineEdit *m_update_url;
    QLineEdit *m_feedback_url;
    QPushButton *m_test;
    QLabel *m_result;
};
