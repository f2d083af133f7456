#pragma once

// The one window: frameless and rounded, a navigation list on the left, a purple header
// bar with the window buttons, and the stack of the five pages. It builds the feature
// components, which drive their pages' widgets through `ui`. Being frameless, it does what
// a title bar would: dragging (a maximised window is restored under the cursor), a double
// click to maximise, resizing from the edges. GUI thread only.

#include <QHash>
#include <QMainWindow>
#include <QPoint>

#include <chrono>
#include <memory>

#include "core/base/WorkerThread.h"
#include "ui_MainWindow.h"

class QGridLayout;
class ConfigManager;
class FolderPage;
class FolderRegistry;
class SmartArrange;
class Contrast;
class WriteExif;
class TextRecognition;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // How near an edge of the window a press starts resizing.
    static constexpr int kResizeMargin = 6;

    // The window and its pages read and write their settings in the given store.
    explicit MainWindow(ConfigManager &store, QWidget *parent = nullptr);
    ~MainWindow() override;

    Ui_MainWindow *ui() const { return m_ui.get(); }

    // Message boxes only; the window has no log panel.
    void log(const QString &level, const QString &message);
    void _show_user_notification(const QString &title, const QString &message, const QString &kind);
    void _update_empty_state(bool has_media);
    QWidget *_create_empty_widget(QGridLayout *layout);
    void _toggle_maximize();
    void feedback();
    // The settings of the web services (SettingsDialog), from the header.
    void show_settings();
    // What a second start asks for: back to normal size, raised and active.
    void bring_to_front();

    // Whether a worker was still running when the window closed and the wait ran out; the
    // program then ends without running the destructors the worker may still be using.
    bool workers_left_running() const { return m_workers_left_running; }
    // Shortens the close wait (tests).
    void set_close_wait_ms(int ms) { m_close_wait = std::chrono::milliseconds(ms); }
    // Whether the update check has been started (once, after the first paint).
    bool update_check_started() const { return m_update_check_started; }

    // The registered folders the pages share; built on the window's store.
    FolderRegistry *folder_registry = nullptr;
    FolderPage *folder_page = nullptr;
    SmartArrange *classification = nullptr;
    Contrast *contrast = nullptr;
    WriteExif *write_exif = nullptr;
    TextRecognition *text_recognition = nullptr;

    QHash<QString, QWidget *> empty_widgets;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void _init_window();
    void _install_drag_handles();
    void _add_placeholder(QWidget *page);
    bool _drag_handle_event(QEvent *event);
    bool _window_edge_event(QEvent *event);
    Qt::Edges _edges_at(const QPoint &position) const;
    void _show_edge_cursor(Qt::Edges edges);
    void _start_update_check();
    // Back to the normal size, at `top_left` when `move_to`.
    void _restore_normal(const QPoint &top_left, bool move_to);

    ConfigManager &m_store;
    std::unique_ptr<Ui_MainWindow> m_ui;
    bool m_dragging = false;
    QPoint m_drag_offset;
    QRect m_normal_geometry; // the geometry before the window was maximised
    // A resize from the edges done by the window itself, where the window system offers none.
    Qt::Edges m_resize_edges;
    QPoint m_resize_origin;
    QRect m_resize_geometry;
    bool m_edge_cursor = false;
    QWindow *m_filtered_window = nullptr;
    bool m_update_check_started = false;
    bool m_workers_left_running = false;
    // How long closing waits for running workers to finish the files in hand.
    std::chrono::milliseconds m_close_wait = kStopDeadline;
};
