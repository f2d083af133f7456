/*
 * Works out the per-user state folder and the paths below it, and decides whether a folder met on
 * a walk belongs to the program. path() reads the environment again on every call, so each derived
 * path follows the environment as it stands at that moment. is_program_folder compares spellings
 * as text first and looks at the disk only for folders whose last name is the state folder's or
 * "_internal".
 */
#include "core/base/StateFolder.h"

#include <QDir>
#include <QFileInfo>

namespace StateFolder {

namespace {

QString from_environment(const char *name)
{
    // A relative or empty value counts as unset, so a variable such as "state" cannot make the
    // folder depend on where a run was started.
    const QString value = qEnvironmentVariable(name);
    return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

bool is_inside(const QString &path, const QString &folder)
{
    // On Windows, paths are compared without regard to case.
    const Qt::CaseSensitivity cs =
#ifdef Q_OS_WIN
        Qt::CaseInsensitive;
#else
        Qt::CaseSensitive;
#endif
    // Equality comes first so that the folder itself counts. The trailing slash added to the
    // prefix stops "/s/moxafen2/x" from matching the folder "/s/moxafen".
    if (path.compare(folder, cs) == 0)
        return true;
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix, cs);
}

} // namespace

QString path()
{
    const QString overridden = from_environment("MOXAFEN_STATE_DIR");
    if (!overridden.isEmpty())
        return overridden;
#ifdef Q_OS_WIN
    QString base = from_environment("LOCALAPPDATA");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return base + QStringLiteral("/Moxafen");
#else
    QString base = from_environment("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/moxafen");
#endif
}

QString journals()
{
    return path() + QStringLiteral("/journal");
}

QString locks()
{
    return path() + QStringLiteral("/locks");
}

QString fingerprint_cache()
{
    return path() + QStringLiteral("/fingerprints.sqlite");
}

QString temporary()
{
    return path() + QStringLiteral("/tmp");
}

bool is_program_folder(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(folder));
    const QString state = path();
    if (is_inside(clean, state))
        return true;
    const QString name = QFileInfo(clean).fileName();
    // The state folder reached under another spelling (a link above it): only a folder of
    // its name can be it, so the others cost no look at the disk.
    if (name == QFileInfo(state).fileName()) {
        const QString real_state = QFileInfo(state).canonicalFilePath();
        if (!real_state.isEmpty() && QFileInfo(clean).canonicalFilePath() == real_state)
            return true;
    }
    if (name != QLatin1String("_internal"))
        return false;
    const QDir dir(clean);
    // Any one of these entries is enough for an "_internal" folder to be treated as the program's
    // own.
    for (const char *entry : { "moxafen_config.json", "cache_location.json", "journal", "locks",
             "fingerprints.sqlite", "resources" }) {
        if (QFileInfo::exists(dir.filePath(QString::fromLatin1(entry))))
            return true;
    }
    return false;
}

} // namespace StateFolder
