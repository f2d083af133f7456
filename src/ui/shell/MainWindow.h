#pragma once

// The one window: frameless and rounded, a navigation list on the left, a purple header
// bar with the window buttons, and the stack of the five pages. It builds the feature
// components, which drive their pages' widgets through `ui`. GUI thread only.

#include <QHash>
#include <QMainWindow>
#include <QPoint>

#include <memory>

#include "ui_MainWindow.h"

class QGridLayout;
class FolderPage;
class SmartArrange;
class Contrast;
class WriteExif;
class TextRecognition;

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // How long closing waits for running workers to reach a stop point.
    static constexpr int kCloseWaitMs = 30000;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    Ui_MainWindow *ui() const { return m_ui.get(); }

    // Message boxes only; the window has no log panel.
    void log(const QString &level, const QString &message);
    void _show_user_notification(const QString &title, const QString &message, const QString &kind);
    void _update_empty_state(bool has_media);
    QWidget *_create_empty_widget(QGridLayout *layout);
    void _toggle_maximize();
    void feedback();
    // What a second start asks for: back to normal size, raised and active.
    void bring_to_front();

    FolderPage *folder_page = nullptr;
    SmartArrange *classification = nullptr;
    Contrast *contrast = nullptr;
    WriteExif *write_exif = nullptr;
    TextRecognition *text_recognition = nullptr;

    QHash<QString, QWidget *> empty_widgets;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _init_window();
    void _install_drag_handles();

    std::unique_ptr<Ui_MainWindow> m_ui;
    bool m_dragging = false;
    QPoint m_drag_offset;
};
