/*
 * Holds the inputs of one smart-arrange run, moved into members at construction, and reports only
 * through log_signal. Each message is stamped with the wall-clock time and its level before it is
 * emitted. Stopping first asks the base worker to stop, then logs that the run is stopping.
 */
#include "arrange/SmartArrangeThread.h"

#include <QTime>

SmartArrangeThread::SmartArrangeThread(QObject *parent, QList<FolderEntry> folders,
    std::optional<QStringList> classification_structure, std::optional<QList<NamePart>> file_name_structure,
    std::optional<QString> destination_root, QString separator, QString time_derive)
    : WorkerThread(parent)
    , m_folders(std::move(folders))
    , m_classification_structure(std::move(classification_structure))
    , m_file_name_structure(std::move(file_name_structure))
    , m_destination_root(std::move(destination_root))
    , m_separator(std::move(separator))
    , m_time_derive(std::move(time_derive))
{
}

void SmartArrangeThread::stop()
{
    // The base class is told first, so the stop request is in place before the line announcing it
    // goes out.
    WorkerThread::stop();
    log(QStringLiteral("INFO"), QStringLiteral("正在停止智能整理操作..."));
}

void SmartArrangeThread::run() { }

void SmartArrangeThread::log(const QString &level, const QString &message)
{
    // At 14:03:09, level INFO and message "x" give "[14:03:09] [INFO] x".
    Q_EMIT log_signal(level,
        QStringLiteral("[%1] [%2] %3")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), level, message));
}
