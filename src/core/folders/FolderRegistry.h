#pragma once

// The registered folders (path and include_sub, in display order) over the configuration
// store: the one list the pages read, and the one place that changes it. The store keeps
// saving; the registry keeps the list and the store in step and says when the list changed.
// It exists so that pages share the folders without knowing each other. GUI thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/base/config_manager.h"

class FolderRegistry : public QObject {
    Q_OBJECT

public:
    // What a change came to. Unsaved: the change holds for this run, but the store could not
    // write its file (the caller tells the user).
    enum class Outcome { Saved, Unsaved, Refused };
    // Whether an add may nest the new folder with a registered one; the folder page lets the
    // user accept a nesting and then says so.
    enum class Nesting { Refuse, Accept };

    // Reads the stored folders (normalised, each once); nothing is checked on disk here.
    explicit FolderRegistry(ConfigManager &store, QObject *parent = nullptr);
    ~FolderRegistry() override;

    // A copy, in display order.
    QList<FolderEntry> folders() const { return m_folders; }
    bool is_empty() const { return m_folders.isEmpty(); }
    // The index of the entry that equals `path` (FolderRules' comparison), or -1.
    int index_of(const QString &path) const;
    QString config_path() const { return m_store.config_path(); }

    // Reads the store afresh, keeping the folders that still exist (`is_folder`, by default the
    // file system) and dropping the others from the store. Returns the dropped paths.
    QStringList restore(const std::function<bool(const QString &)> &is_folder = {});

    // Refused: the path is registered already, the store does not take it, or (unless
    // `nesting` accepts it) a registered folder that includes its subfolders holds it or lies
    // inside it.
    Outcome add(const QString &path, bool include_sub = true, Nesting nesting = Nesting::Refuse);
    // Refused: the path is not registered.
    Outcome remove(const QString &path);
    Outcome set_include_sub(const QString &path, bool include_sub);

Q_SIGNALS:
    // The list changed: a folder came or went, or a box changed. Once per change.
    void changed();

private:
    bool _store_holds(const QString &path) const;

    ConfigManager &m_store;
    QList<FolderEntry> m_folders;
};
