#pragma once

// The arrange worker: carries out one smart-arrange run on its own thread and reports only
// through its signals. Stand-in with the worker's interface until the engine lands: it takes
// the run's inputs and ends at once.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "arrange/NamePart.h"
#include "shell/WorkerThread.h"
#include "shell/config_manager.h"

class SmartArrangeThread : public WorkerThread {
    Q_OBJECT

public:
    SmartArrangeThread(QObject *parent, QList<FolderEntry> folders,
        std::optional<QStringList> classification_structure,
        std::optional<QList<NamePart>> file_name_structure, std::optional<QString> destination_root,
        QString separator, QString time_derive);

    void stop() override;

Q_SIGNALS:
    void progress_signal(int value);
    void log_signal(const QString &level, const QString &line);

protected:
    void run() override;

private:
    void log(const QString &level, const QString &message);

    QList<FolderEntry> m_folders;
    std::optional<QStringList> m_classification_structure;
    std::optional<QList<NamePart>> m_file_name_structure;
    std::optional<QString> m_destination_root;
    QString m_separator;
    QString m_time_derive;
};
