#pragma once

// The rows of a previewed arrange run, one per planned transfer: the file, where it will be,
// what will be done with it and why. Rows are read from the preview when asked for (a view
// asks only for those it shows), so a plan of 100,000 files scrolls as one of ten. Also what
// the preview comes to: counts per kind and per target folder. GUI thread.

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QSortFilterProxyModel>
#include <QString>

#include <memory>
#include <vector>

struct ArrangePreview;
struct TransferOutcome;

class ArrangePreviewModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Source, Target, Kind, Reason, ColumnCount };

    explicit ArrangePreviewModel(std::shared_ptr<const ArrangePreview> preview, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The texts of row `row`, as shown: paths inside the run's tree relative to its top.
    QString source_text(int row) const;
    QString target_text(int row) const;
    QString kind_text(int row) const;
    QString reason_text(int row) const;
    // Whether row `row` holds `needle` in a path, its kind or its reason (any case).
    bool matches(int row, const QString &needle) const;

    struct Counts {
        int files = 0; // planned
        int moved = 0; // moved to another folder or renamed in place
        int copied = 0;
        int counters = 0; // of those, under a counter name
        int identical = 0; // skipped: the same bytes are there already
        int refused = 0;
        int folders = 0; // target folders that receive a file
    };
    const Counts &counts() const { return m_counts; }
    // Each target folder that receives a file (relative to the run's top, as shown), with the
    // number of files it receives, by folder.
    const QList<QPair<QString, int>> &per_folder() const { return m_per_folder; }

    const ArrangePreview &preview() const { return *m_preview; }

private:
    const TransferOutcome &_outcome(int row) const;
    QString _shown(const QString &path, int row) const;

    std::shared_ptr<const ArrangePreview> m_preview;
    std::vector<int> m_leader; // per row, the row of the file it goes with; -1 for none
    Counts m_counts;
    QList<QPair<QString, int>> m_per_folder;
};

// Keeps the rows that hold a text (ArrangePreviewModel::matches).
class ArrangePreviewFilter : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_needle(const QString &needle);

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &source_parent) const override;

private:
    QString m_needle;
};
