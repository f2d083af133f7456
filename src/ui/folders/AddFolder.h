#pragma once

// The folder library page (page_0): the add card, one card per registered folder, and the
// store of what the user registers. A child object of the main window that owns no area of
// its own; the rules it applies are FolderRules. GUI thread only: the feature pages read
// `get_all_folders` when they start a run and hand their workers a copy.

#include <QList>
#include <QObject>
#include <QString>

#include "core/folders/FolderRules.h"

class MainWindow;
class QCheckBox;
class QFrame;
class QLabel;
class QMimeData;
class QPushButton;
class QUrl;
class Ui_MainWindow;

// One registered folder as shown on the page, in display order.
struct FolderItem {
    QFrame *frame = nullptr; // identifies the card
    QLabel *name_label = nullptr;
    QLabel *path_label = nullptr;
    QPushButton *remove_button = nullptr;
    QString path; // normalised
    QString name;
    bool include_sub = true; // mirrors the box
    QCheckBox *checkbox = nullptr;
};

class FolderPage : public QObject {
    Q_OBJECT

public:
    explicit FolderPage(MainWindow *parent);
    ~FolderPage() override;

    // The live list of cards, in display order. An empty list: no folder is registered.
    const QList<FolderItem> &get_all_folders() const { return folder_items; }

    void _open_folder_dialog();
    void _check_and_add_folder(const QString &folder_path);
    void _update_include_sub(QFrame *folder_frame, int state);
    // Builds and registers a card; a restored card (`restored`) is already stored. Returns the
    // card, or nullptr when the folder could not be registered.
    QFrame *_create_folder_item(const QString &folder_path, const QString &folder_name,
        bool include_sub = true, bool restored = false);
    void _remove_folder_item(QFrame *folder_frame);
    void remove_folder_item(QFrame *folder_frame) { _remove_folder_item(folder_frame); }
    void _check_media_files(const QString &folder_path);
    void _load_saved_folders();
    void _handle_drop(const QList<QUrl> &urls);

    bool _paths_equal(const QString &path1, const QString &path2) const;
    bool _is_subpath(const QString &path, const QString &parent_path) const;

    // The check a folder must pass before it is registered; tests replace it.
    void set_folder_probe(FolderProbe probe);

    bool _batch_adding = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Save failures met during one user operation are told once, when it ends.
    class Operation;

    QList<FolderCard> _cards() const;
    int _index_of(const QFrame *folder_frame) const;
    void _layout_cards(bool keep_stretch_when_empty);
    void _clear_box(int index);
    void _add_checked_folder(const QString &path, const QString &name);
    bool _store_new_folder(const QString &path);
    void _store_include_sub(const QString &path, bool include_sub);
    bool _store_holds(const QString &path) const;
    void _report_save_failure();
    void _show(const RuleNotice &notice);

    MainWindow *m_window;
    Ui_MainWindow *m_ui;
    QList<FolderItem> folder_items;
    FolderProbe m_probe;
    int m_operation_depth = 0;
    bool m_save_failed = false;
};
