/*
 * Keeps the registered folders in memory alongside the ConfigManager store. The constructor loads
 * every stored entry, normalised and without repeats, and restore() drops the ones that are no
 * longer folders. add, remove and set_include_sub change both copies and emit changed(). Their
 * Outcome is Saved, Unsaved when the change holds for this run but the store could not write it,
 * or Refused.
 */
#include "core/folders/FolderRegistry.h"

#include <QFileInfo>

#include "core/folders/FolderRules.h"

namespace {

// The stored folders that `keep` lets through: normalised, an entry equal to an earlier one
// left out (it stays stored).
QList<FolderEntry> planned(
    const QList<FolderEntry> &stored, const std::function<bool(const QString &)> &keep, QStringList *dropped)
{
    // plan.restore holds indices into `stored`, which is why the original entries are looked up by
    // index; plan.invalid is what `keep` turned down.
    const PathStyle style = host_path_style();
    QList<FolderCard> cards;
    cards.reserve(stored.size());
    for (const FolderEntry &entry : stored)
        cards << FolderCard { entry.path, entry.include_sub };
    const FolderRules::RestorePlan plan = FolderRules::plan_restore(cards, keep, style);
    QList<FolderEntry> kept;
    for (int index : plan.restore)
        kept << FolderEntry { FolderRules::normalize(stored[index].path, style), stored[index].include_sub };
    if (dropped)
        *dropped = plan.invalid;
    return kept;
}

// Paths are compared exactly and in order, so the same folders in a new order still count as a
// change.
bool same_list(const QList<FolderEntry> &a, const QList<FolderEntry> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].path != b[i].path || a[i].include_sub != b[i].include_sub)
            return false;
    }
    return true;
}

} // namespace

FolderRegistry::FolderRegistry(ConfigManager &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    // Every stored path is kept here, whether or not it exists; only repeats are left out.
    m_folders = planned(
        m_store.get_folders(), [](const QString &) { return true; }, nullptr);
}

FolderRegistry::~FolderRegistry() = default;

int FolderRegistry::index_of(const QString &path) const
{
    // Paths::same_path is used, so the path passed in does not need to be normalised; the first
    // match wins.
    const PathStyle style = host_path_style();
    for (int i = 0; i < m_folders.size(); ++i) {
        if (Paths::same_path(m_folders[i].path, path, style))
            return i;
    }
    return -1;
}

QStringList FolderRegistry::restore(const std::function<bool(const QString &)> &is_folder)
{
    QStringList dropped;
    const QList<FolderEntry> kept = planned(
        m_store.get_folders(),
        is_folder ? is_folder : [](const QString &path) { return QFileInfo(path).isDir(); }, &dropped);
    for (const QString &path : std::as_const(dropped))
        m_store.remove_folder(path); // what is gone is gone, whether or not the file is written
    if (!same_list(kept, m_folders)) {
        m_folders = kept;
        Q_EMIT changed();
    }
    return dropped;
}

FolderRegistry::Outcome FolderRegistry::add(const QString &path, bool include_sub, Nesting nesting)
{
    const PathStyle style = host_path_style();
    const QString normal = FolderRules::normalize(path, style);
    // The path is refused when it normalises to nothing or is already registered.
    if (normal.isEmpty() || index_of(normal) >= 0)
        return Outcome::Refused;
    if (nesting == Nesting::Refuse) {
        for (const FolderEntry &entry : std::as_const(m_folders)) {
            // Only an entry that includes subfolders blocks nesting: with "/a" including
            // subfolders, both "/a/b" and "/" are refused, but with "/a" on its own "/a/b" is
            // allowed.
            if (entry.include_sub
                && (Paths::is_at_or_below(normal, entry.path, style)
                    || Paths::is_at_or_below(entry.path, normal, style)))
                return Outcome::Refused;
        }
    }

    Outcome outcome = Outcome::Saved;
    // A stored entry left out as a repeat of an earlier one is registered as it stands.
    if (!_store_holds(normal) && !m_store.add_folder(normal, include_sub)) {
        // The store keeps a change it could not write; the folder stays registered for this run.
        if (!_store_holds(normal))
            return Outcome::Refused;
        outcome = Outcome::Unsaved;
    }
    m_folders << FolderEntry { normal, include_sub };
    Q_EMIT changed();
    return outcome;
}

FolderRegistry::Outcome FolderRegistry::remove(const QString &path)
{
    const int index = index_of(path);
    if (index < 0)
        return Outcome::Refused;
    const QString stored = m_folders.takeAt(index).path;
    // `held` is read before the removal, so a path the store never held counts as Saved even if
    // remove_folder reports failure.
    const bool held = _store_holds(stored);
    const bool saved = m_store.remove_folder(stored);
    Q_EMIT changed();
    return saved || !held ? Outcome::Saved : Outcome::Unsaved;
}

FolderRegistry::Outcome FolderRegistry::set_include_sub(const QString &path, bool include_sub)
{
    const int index = index_of(path);
    if (index < 0)
        return Outcome::Refused;
    FolderEntry &entry = m_folders[index];
    // The store is written even when the value is unchanged, but changed() is emitted only when it
    // differs.
    const bool saved = m_store.update_folder_include_sub(entry.path, include_sub);
    const Outcome outcome = saved || !_store_holds(entry.path) ? Outcome::Saved : Outcome::Unsaved;
    if (entry.include_sub != include_sub) {
        entry.include_sub = include_sub;
        Q_EMIT changed();
    }
    return outcome;
}

bool FolderRegistry::_store_holds(const QString &path) const
{
    // An exact string match, which relies on the stored paths and the registry's paths both being
    // normalised.
    const QList<FolderEntry> entries = m_store.get_folders();
    for (const FolderEntry &entry : entries) {
        if (entry.path == path)
            return true;
    }
    return false;
}
