#pragma once

// The metadata form page (page_4): title, author, subject, rating, copyright, camera, shooting
// time and position, saved on every change and restored at start; resolves the position
// (typed, looked up from an address, or from the computer's IP) and starts and stops one
// WriteExifThread per run over the folders of the registry. Owns no widgets: it drives those
// of the window's form. GUI thread only; the web look-ups block it for their deadline.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "core/base/config_manager.h"
#include "core/geo/Gcj02.h"
#include "core/metadata/CameraCatalog.h"
#include "core/metadata/PositionLookup.h"
#include "ui/shell/WindowForm.h"

class FolderRegistry;
class QEvent;
class QPushButton;
class QWidget;
class WriteExifThread;

class WriteExif : public QObject {
    Q_OBJECT

public:
    // How long a stop waits for the worker before the page goes back to idle.
    static constexpr int kStopButtonWaitMs = 1000;

    WriteExif(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent);
    ~WriteExif() override;

    // Fills the brand list from these files (the program's resources at construction).
    void load_camera_data(const QString &brand_file, const QString &lens_file);

    void highlight_stars(int count);
    void set_selected_star(int star);
    void save_exif_settings();
    void load_exif_settings();
    void update_button_state();

    // Whether a run was started; a refusal is told in the log.
    bool start_exif_writing();
    void stop_exif_writing();

    std::optional<GeoPosition> get_location(const QString &address);
    std::optional<PositionLookup::IpPosition> get_location_by_ip();
    std::optional<GeoPosition> parse_dms_coordinates(const QString &latitude, const QString &longitude);
    std::optional<QString> get_lens_info_for_camera(const QString &brand, const QString &model) const;

    // The window is closing: a run that ends from now on shows no box.
    void end_quietly() { m_quiet = true; }

    int error_count() const { return m_error_count; }

    int selected_star = 0;
    QList<QPushButton *> star_buttons;
    QPointer<WriteExifThread> worker;
    bool is_running = false;
    CameraCatalog::BrandTable camera_data;
    CameraCatalog::LensTable camera_lens_mapping;

public Q_SLOTS:
    void toggle_exif_writing();
    void update_position_by_ip();
    void on_combobox_time_changed(int index);
    void on_combobox_location_changed(int index);
    void _on_brand_changed(int index);
    void _on_model_changed(int index);
    void update_progress(int value);
    void log(const QString &level, const QString &message);
    void on_finished();

Q_SIGNALS:
    // A run's worker, made and connected but not yet started.
    void worker_created(WriteExifThread *worker);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _append_line(const QString &level, const QString &message);
    void _connect_save_triggers();
    QString _star_icon(bool bright) const;

    QWidget *m_parent;
    WindowForm *m_ui;
    FolderRegistry &m_registry;
    ConfigManager &m_store;
    int m_error_count = 0;
    // Counts the runs, so that a line of a run the page has let go is not counted in the next.
    int m_run = 0;
    // No save until the stored values have been read: a save before would overwrite them.
    bool m_restoring = true;
    bool m_stop_requested = false;
    bool m_quiet = false;
};
