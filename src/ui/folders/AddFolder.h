#pragma once

// The folder library page (page_0): the add card and one card per registered folder, kept in
// step with the folder registry, which owns the list. It owns no area of its own: it drives the
// form's widgets and applies FolderRules before it changes the registry. GUI thread only.

#include <QList>
#include <QObject>
#include <QString>

#include "core/folders/FolderRegistry.h"
#include "core/folders/FolderRules.h"
#include "ui/shell/WindowForm.h"

class QCheckBox;
class QFrame;
class QLabel;
class QMimeData;
class QPushButton;
class QUrl;
class QWidget;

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
    // `parent` is the parent of the page's boxes and dialogs, and of the page itself.
    FolderPage(WindowForm *ui, FolderRegistry &registry, QWidget *parent);
    ~FolderPage() override;

    // The live list of cards, in the registry's order.
    const QList<FolderItem> &get_all_folders() const { return folder_items; }

    void _open_folder_dialog();
    void _check_and_add_folder(const QString &folder_path);
    void _update_include_sub(QFrame *folder_frame, int state);
    // Builds and registers a card; a restored card (`restored`) is already stored. Returns the
    // card, or nullptr when the folder could not be registered.
    // `nesting` says whether the user accepted a nesting with a registered folder.
    QFrame *_create_folder_item(const QString &folder_path, const QString &folder_name,
        bool include_sub = true, bool restored = false,
        FolderRegistry::Nesting nesting = FolderRegistry::Nesting::Refuse);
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

Q_SIGNALS:
    // A newly registered folder holds media files.
    void media_found();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Save failures met during one user operation are told once, when it ends.
    class Operation;

    QList<FolderCard> _cards() const;
    int _index_of(const QFrame *folder_frame) const;
    void _layout_cards(bool keep_stretch_when_empty);
    void _clear_box(int index);
    void _add_checked_folder(const QString &path, const QString &name, FolderRegistry::Nesting nesting);
    bool _store_new_folder(const QString &path, bool include_sub, FolderRegistry::Nesting nesting);
    void _store_include_sub(const QString &path, bool include_sub);
    void _discard_card(int index);
    // Cards follow changes of the registry made elsewhere.
    void _sync_cards();
    void _report_save_failure();
    void _show(const RuleNotice &notice);

    QWidget *m_parent;
    WindowForm *m_ui;
    FolderRegistry &m_registry;
    QList<FolderItem> folder_items;
    FolderProbe m_probe;
    int m_operation_depth = 0;
    bool m_save_failed = false;
};
