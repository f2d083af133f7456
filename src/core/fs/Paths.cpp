/*
 * Normalises, folds and compares path text under Windows or POSIX rules, touching the file system
 * only in is_regular_file. split_drive and split_normalized break a path into a prefix (drive and
 * root separator) and its components. normalize joins these back, and case_fold lower-cases the
 * Windows result. same_path and is_at_or_below compare folded strings. A POSIX path that is
 * already in normal form is returned as it is, without splitting.
 */
#include "core/fs/Paths.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

PathStyle host_path_style()
{
#ifdef Q_OS_WIN
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

namespace Paths {

namespace {

bool is_separator(QChar c, PathStyle style)
{
    return c == QLatin1Char('/') || (style == PathStyle::Windows && c == QLatin1Char('\\'));
}

QChar separator(PathStyle style)
{
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

// Splits a Windows path (backslashes only) into its drive ("C:" or "\\server\share") and the rest.
std::pair<QString, QString> split_drive(const QString &path)
{
    const QChar bs = QLatin1Char('\\');
    // A UNC drive starts with exactly two backslashes: "\\server\share\dir" gives server_end 8 and
    // share_end 14, so the drive is "\\server\share" and the rest is "\dir".
    if (path.size() >= 2 && path[0] == bs && path[1] == bs && (path.size() == 2 || path[2] != bs)) {
        const qsizetype server_end = path.indexOf(bs, 2);
        if (server_end < 0)
            return { QString(), path };
        qsizetype share_end = path.indexOf(bs, server_end + 1);
        // An empty share name, as in "\\server\\x", makes no drive.
        if (share_end == server_end + 1)
            return { QString(), path };
        // With no separator after the share, the whole path is the drive.
        if (share_end < 0)
            share_end = path.size();
        return { path.left(share_end), path.mid(share_end) };
    }
    // Any character followed by a colon counts as a drive here: "C:foo" gives "C:" and "foo".
    if (path.size() >= 2 && path[1] == QLatin1Char(':'))
        return { path.left(2), path.mid(2) };
    return { QString(), path };
}

// The normalised path's prefix (drive and root separator) and its components.
struct SplitPath {
    QString prefix;
    QStringList components;
};

SplitPath split_normalized(const QString &path, PathStyle style)
{
    SplitPath split;
    QString rest = path;
    if (style == PathStyle::Windows) {
        // Forward slashes become backslashes first, because split_drive only looks for
        // backslashes.
        rest.replace(QLatin1Char('/'), QLatin1Char('\\'));
        auto [drive, tail] = split_drive(rest);
        split.prefix = drive;
        rest = tail;
    }
    // However many separators lead the path, the prefix gets exactly one root separator.
    if (!rest.isEmpty() && is_separator(rest[0], style)) {
        split.prefix += separator(style);
        qsizetype i = 0;
        while (i < rest.size() && is_separator(rest[i], style))
            ++i;
        rest = rest.mid(i);
    }
    // A drive-relative path such as "C:foo" has a prefix but is not rooted, so its leading ".."
    // components are kept.
    const bool rooted = !split.prefix.isEmpty() && is_separator(split.prefix.back(), style);

    QStringList parts = rest.split(separator(style));
    for (const QString &part : std::as_const(parts)) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            // ".." cancels the component before it unless that is also "..": "a/./b/../c" gives a,
            // c, while "../../a" keeps both "..".
            if (!split.components.isEmpty() && split.components.back() != QLatin1String("..")) {
                split.components.removeLast();
                continue;
            }
            if (rooted)
                continue; // nothing lies above the root
        }
        split.components.append(part);
    }
    return split;
}

// A POSIX path with no empty, "." or ".." component and no trailing separator is its own
// normal form: the common case, answered without splitting it.
bool already_normal_posix(const QString &path)
{
    const qsizetype size = path.size();
    // An empty path normalises to ".", so it is not already normal. A trailing "/" is only allowed
    // on "/" itself.
    if (size == 0 || (size > 1 && path.back() == QLatin1Char('/')))
        return false;
    qsizetype start = 0; // of the current component
    // The loop runs to i == size, so the end of the text closes the last component like a
    // separator.
    for (qsizetype i = 0; i <= size; ++i) {
        if (i < size && path.at(i) != QLatin1Char('/'))
            continue;
        const qsizetype length = i - start;
        // A zero-length component is allowed only at i == 0, where it stands for the leading root
        // "/".
        if (i > 0 && length == 0)
            return false; // "//"
        if (length == 1 && path.at(start) == QLatin1Char('.'))
            return false;
        if (length == 2 && path.at(start) == QLatin1Char('.') && path.at(start + 1) == QLatin1Char('.'))
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

QString normalize(const QString &path, PathStyle style)
{
    if (style == PathStyle::Posix && already_normal_posix(path))
        return path;
    const SplitPath split = split_normalized(path, style);
    QString joined = split.components.join(separator(style));
    // Everything cancelled with no root left, as in "a/..", gives "."; "/.." keeps its prefix and
    // gives "/".
    if (split.prefix.isEmpty() && joined.isEmpty())
        return QStringLiteral(".");
    return split.prefix + joined;
}

QString case_fold(const QString &path, PathStyle style)
{
    if (style == PathStyle::Windows)
        return normalize(path, style).toLower();
    return normalize(path, style);
}

QString last_component(const QString &path, PathStyle style)
{
    const SplitPath split = split_normalized(path, style);
    if (split.components.isEmpty())
        return QString();
    return split.components.back();
}

QString display_name(const QString &path, PathStyle style)
{
    const QString name = last_component(path, style);
    return name.isEmpty() ? normalize(path, style) : name;
}

bool same_path(const QString &path1, const QString &path2, PathStyle style)
{
    if (path1.isEmpty() || path2.isEmpty())
        return false;
    const QString a = case_fold(path1, style);
    const QString b = case_fold(path2, style);
    if (style == PathStyle::Windows) {
        const auto [drive_a, rest_a] = split_drive(a);
        const auto [drive_b, rest_b] = split_drive(b);
        return drive_a == drive_b && rest_a == rest_b;
    }
    return a == b;
}

bool is_at_or_below(const QString &path, const QString &parent_path, PathStyle style)
{
    if (path.isEmpty() || parent_path.isEmpty())
        return false;
    const QString child = case_fold(path, style);
    QString parent = case_fold(parent_path, style);
    if (child == parent)
        return true;
    // The separator is appended so that "D:\Photos2" does not start with "D:\Photos\". A root such
    // as "D:\" already ends in one and is not doubled.
    if (!parent.endsWith(separator(style)))
        parent += separator(style);
    return child.startsWith(parent);
}

bool is_regular_file(const QString &path)
{
#ifdef Q_OS_WIN
    return QFileInfo(path).isFile();
#else
    // stat follows links, so a link to a regular file counts; the file is not opened.
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode);
#endif
}

} // namespace Paths
