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
    // What a finished run came to, read from its worker.
    struct RunOutcome {
        int success = 0;
        int failed = 0;
        int skipped = 0;
        bool stopped = false;
        QString refusal; // not empty: the run could not start
    };
    // The box that tells the user how a run ended, and whether the bar shows it complete.
    struct RunEndReport {
        QMessageBox::Icon icon = QMessageBox::Information;
        QString title;
        QString text;
        bool full_bar = false;
    };
    static RunEndReport describe_run_end(const RunOutcome &outcome);

    // What an undo came to, and the box that says so.
    struct UndoOutcome {
        int returned = 0;
        int deleted = 0; // copies deleted
        int left = 0;
        int failed = 0;
        bool stopped = false;
        QString refusal;
    };
    static RunEndReport describe_undo_end(const UndoOutcome &outcome);
    // The question before an undo, naming the run: "撤销 12月15日 10:42 的整理：…？"
    static QString describe_undo(const ArrangeJournal::Run &run);

    // Answers the destination chooser with a folder; an empty text means cancelled.
    using FolderChooser = std::function<QString(QWidget *parent, const QString &title)>;

    // How long destroying the page waits for a running worker to reach a stop point.
    static constexpr int kStopWaitMs = 30000;

    // `store` is handed to each run's worker; `parent` is the parent of the page's boxes and
    // of the page itself.
    SmartArrange(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent);
    ~SmartArrange() override;

    void log(const QString &level, const QString &message);

    void set_combo_box_states();
    void update_combobox_state(int level);
    void update_operation_display();
    static QString get_specific_value(const QString &level);
    static QString _get_weekday(const QDate &date);

    // The window is closing: a run that ends from now on shows no box.
    void end_quietly() { m_quiet = true; }

    // The line of the confirmation that names the run: what is done to how many folders,
    // and where the files go.
    static QString describe_run(int folder_count, bool copy, const std::optional<QString> &destination);

    // Replaces the system's folder chooser; tests answer it through this.
    void set_folder_chooser(FolderChooser chooser);

    // What a start would hand the worker, read from the widgets now.
    QStringList _levels() const;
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

public Q_SLOTS:
    void toggle_SmartArrange();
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

Q_SIGNALS:
    void log_signal(const QString &level, const QString &line);
    // A run's worker, made and connected but not yet started.
    void worker_created(SmartArrangeThread *worker);
    // An undo's worker, made and connected but not yet started.
    void undo_created(UndoArrangeThread *worker);

private:
    QComboBox *_level_combo(int level) const;
    void _on_undo_finished();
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
};
