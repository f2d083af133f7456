#include "core/ocr/TextSorting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/fs/FileTransfer.h"
#include "core/fs/Paths.h"

namespace TextSorting {

namespace {

constexpr int kNameLength = 20;

bool kept(char32_t c)
{
    if (c == U' ' || c == U'-' || c == U'_')
        return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// Creates `target/name` (and the target with it) and answers the folder, or empty with the
// reason. A name already taken by a link is refused: the copy would land wherever it leads.
QString folder_for(const QString &target, const QString &name, QString *error)
{
    const QString folder = QDir(target).filePath(name);
    const QFileInfo info(folder);
    if (info.isSymLink()) {
        *error = QStringLiteral("%1 是一个链接，不会复制到它指向的地方").arg(folder);
        return {};
    }
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("无法创建文件夹 %1").arg(folder);
        return {};
    }
    // The target itself may be a link the user chose; what is made below it stays below it.
    if (QFileInfo(Paths::canonical(folder)).dir() != QDir(Paths::canonical(target))) {
        *error = QStringLiteral("%1 不在目标目录里").arg(folder);
        return {};
    }
    return folder;
}

} // namespace

QString folder_name_for(const QString &text)
{
    const qsizetype line_end = text.indexOf(QLatin1Char('\n'));
    const QList<uint> first_line = (line_end < 0 ? text : text.left(line_end)).toUcs4();
    QString name;
    for (qsizetype i = 0; i < first_line.size() && i < kNameLength; ++i) {
        const char32_t c = first_line.at(i);
        if (kept(c))
            name += QString::fromUcs4(&c, 1);
    }
    // Windows drops spaces at the end of a folder name, and a name of spaces alone is no name.
    name = name.trimmed();
    return name.isEmpty() ? QStringLiteral("未命名") : name;
}

QString rate_text(int part, int whole)
{
    return QString::number(whole > 0 ? double(part) / whole * 100.0 : 0.0, 'f', 1);
}

Sorter::Sorter(QString target, LogSink log, QString lock_folder)
    : m_target(std::move(target))
    , m_log(std::move(log))
    , m_lock_folder(std::move(lock_folder))
{
}

bool Sorter::begin()
{
    m_log(QStringLiteral("INFO"), QStringLiteral("开始按文字整理图片到目录: %1").arg(m_target));
    if (m_lock_folder.isEmpty())
        return true;
    const QString problem = QDir().mkpath(m_target)
        ? m_lock.acquire_or_explain(m_lock_folder, { Paths::canonical(m_target) })
        : QStringLiteral("无法创建文件夹 %1").arg(m_target);
    if (!problem.isEmpty()) {
        m_refused = true;
        m_log(QStringLiteral("ERROR"), problem);
        return false;
    }
    // Only those no live run holds: they were left by one that was killed.
    const QStringList folders
        = QDir(m_target).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : folders) {
        const QDir folder(QDir(m_target).filePath(name));
        const QStringList leftovers
            = folder.entryList({ FileTransfer::temporary_prefix() + QLatin1Char('*') },
                QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &leftover : leftovers) {
            if (FileTransfer::remove_abandoned_temporary(folder.filePath(leftover)))
                m_log(QStringLiteral("INFO"),
                    QStringLiteral("删除残留的临时文件: %1").arg(folder.filePath(leftover)));
        }
    }
    return true;
}

bool Sorter::add(const QString &path, const QString &text)
{
    if (text.isEmpty() || m_refused)
        return false;
    const QString file = QFileInfo(path).fileName();
    const QString name = folder_name_for(text);
    QString error;
    const QString folder = folder_for(m_target, name, &error);
    if (!folder.isEmpty()) {
        const FileTransfer::Outcome outcome = FileTransfer::copy_to(path, QDir(folder).filePath(file));
        if (outcome.ok()) {
            m_log(QStringLiteral("INFO"), QStringLiteral("已复制 %1 到 %2").arg(file, name));
            ++m_succeeded;
            return true;
        }
        error = outcome.error;
    }
    m_log(QStringLiteral("ERROR"), QStringLiteral("复制文件 %1 时出错: %2").arg(file, error));
    ++m_failed;
    return false;
}

void Sorter::finish()
{
    m_log(QStringLiteral("INFO"),
        QStringLiteral(
            "按文字整理完成！\n\n统计信息：\n• 成功整理: %1 个文件\n• 失败: %2 个文件\n• 成功率: %3%")
            .arg(m_succeeded)
            .arg(m_failed)
            .arg(rate_text(m_succeeded, m_succeeded + m_failed)));
}

} // namespace TextSorting
