#pragma once

// The smart-arrange page (page_2): composes a run from the level combos, the name tags, the
// separator, the time source and the operation, previews it, and starts and stops one
// SmartArrangeThread per run, over the folders of the registry. Owns no widgets: it drives
// those of the window's form. GUI thread only; the worker's lines and progress arrive
// queued, in the order emitted.

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

#include "core/arrange/NamePart.h"
#include "core/base/config_manager.h"
#include "ui/shell/WindowForm.h"

class ArrangePreviewDialog;
class ArrangeWorker;
class FolderRegistry;
class QComboBox;
class QDate;
class QPushButton;
class QWidget;
class SmartArrangeThread;
class UndoArrangeThread;
namespace ArrangeJournal {
struct Run;
}

class SmartArrange : public QObject {
    Q_OBJECT

public:
    // Answers the destination chooser with a folder; an empty text means cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &title)>;

    // `store` is handed to each run's worker; `parent` is the parent of the page's boxes and
    // of the page itself.
    SmartArrange(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent);
    ~SmartArrange() override;

    void log(const QString &level, const QString &message);

    void set_combo_box_states();
    void update_combobox_state(int level);
    void update_operation_display();
    // The example of a level in the path preview: this year, this month, a device...
    static QString get_specific_value(Level level);
    static QString _get_weekday(const QDate &date);

    // The window is closing: a run that ends from now on shows no box.
    void end_quietly() { m_quiet = true; }

    // Replaces the system's folder chooser; tests answer it through this.
    void set_folder_chooser(FolderChooser chooser);

    // What a start would hand the worker, read from the widgets now.
    QList<Level> _level_choices() const;
    QStringList _levels() const; // their words
    QList<NamePart> _name_parts() const;
    QString _separator() const;
    QList<QPushButton *> _chosen_tags() const;

    std::optional<QString> destination_root;
    // Tag text and its button, in the order of the available row at start.
    QList<std::pair<QString, QPushButton *>> tag_buttons;
    QHash<QString, QString> separator_mapping;
    QStringList SmartArrange_settings;
    QPointer<SmartArrangeThread> SmartArrange_thread;
    QPointer<UndoArrangeThread> undo_thread;
    // The preview being made (預览整理 until it is shown).
    QPointer<SmartArrangeThread> preview_thread;

public Q_SLOTS:
    void toggle_SmartArrange();
    // Plans the run the page describes without touching a file and shows the plan, from which
    // it can be started; or stops the preview being made.
    void toggle_preview();
    // Takes the last run back (after a question), or stops the undo that runs.
    void toggle_undo();
    // Enables the undo button when the last run's journal can be taken back.
    void refresh_undo_button();
    void handle_combobox_selection(int level, int index);
    void move_tag(QPushButton *button);
    void move_tag_back(QPushButton *button);
    void handle_operation_change(int index);
    void update_example_label();
    void update_progress_bar(int value);
    void on_thread_finished();
    void handle_log_signal(const QString &level, const QString &line);
    // Shows the lines gathered since the last time.
    void flush_log();

Q_SIGNALS:
    void log_signal(const QString &level, const QString &line);
    // A run's worker, made and connected but not yet started.
    void worker_created(SmartArrangeThread *worker);
    // An undo's worker, made and connected but not yet started.
    void undo_created(UndoArrangeThread *worker);
    // A preview's worker, made and connected but not yet started.
    void preview_created(SmartArrangeThread *worker);
    // A finished preview shown, its dialog open.
    void preview_shown(ArrangePreviewDialog *dialog);

private:
    QComboBox *_level_combo(int level) const;
    Level _level_at(int level) const;
    void _on_undo_finished();
    void _on_preview_finished();
    // A run's worker over `folders` with the choices of the page's widgets now.
    SmartArrangeThread *_new_worker(const QList<FolderEntry> &folders);
    // Connects and starts a run's worker.
    void _start(SmartArrangeThread *worker);
    // Shows a worker's lines and progress on the page, and calls `ended` when it has finished.
    void _follow(ArrangeWorker *worker, void (SmartArrange::*ended)());
    // What the log says of a run about to start.
    void _log_start();
    void _set_busy(bool busy);
    std::optional<ArrangeJournal::Run> _last_run() const;
    QList<FolderEntry> _registered_folders() const;
    std::optional<QString> _ask_custom_text();
    bool _confirm_start(int folder_count);
    QString _example_of(QPushButton *button) const;
    void _connect_tag(QPushButton *button, bool in_name);
    void _set_available_enabled(bool enabled);

    QWidget *m_parent;
    WindowForm *m_ui;
    FolderRegistry &m_registry;
    ConfigManager &m_store;
    FolderChooser m_folder_chooser;
    // Set by a stop request during the current run: a late 100 % no longer fills the bar.
    bool m_stop_requested = false;
    bool m_quiet = false;
    QList<std::pair<QString, QString>> m_pending_lines; // level and line, not shown yet
};
