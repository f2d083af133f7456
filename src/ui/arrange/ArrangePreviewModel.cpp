/*
 * A table model over a shared, read-only ArrangePreview: one row per plan entry and four columns,
 * with every cell computed on demand from the plan entry and its outcome at the same index. The
 * constructor makes a single pass that records each row's leader, the per-kind counts and the
 * files per displayed target folder; the dialog reads counts() and per_folder().
 * ArrangePreviewFilter sits over it as a proxy and hands each row to matches() with a trimmed
 * needle.
 */
#include "ui/arrange/ArrangePreviewModel.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include "core/arrange/ArrangePreview.h"
#include "core/base/SystemText.h"

ArrangePreviewModel::ArrangePreviewModel(std::shared_ptr<const ArrangePreview> preview, QObject *parent)
    : QAbstractTableModel(parent)
    , m_preview(std::move(preview))
{
    const ArrangePlan &plan = m_preview->plan;
    // A row that follows gets the index of the nearest earlier row that does not follow; every
    // other row keeps -1. For example, rows lead, follow, follow give -1, 0, 0, and a first row
    // that follows gets -1.
    m_leader.assign(size_t(plan.size()), -1);
    QHash<QString, int> folders;
    int leader = -1;
    for (int row = 0; row < int(plan.size()); ++row) {
        const PlanEntry &entry = plan.at(row);
        if (entry.follows)
            m_leader[size_t(row)] = leader;
        else
            leader = row;
        // Outcomes are indexed like plan rows, and at() throws if there are fewer of them.
        const TransferOutcome &outcome = _outcome(row);
        ++m_counts.files;
        switch (outcome.kind) {
        // Renames count as moves, both here and in the summary.
        case TransferOutcome::Kind::Moved:
        case TransferOutcome::Kind::Renamed:
            ++m_counts.moved;
            break;
        case TransferOutcome::Kind::Copied:
            ++m_counts.copied;
            break;
        case TransferOutcome::Kind::Identical:
            ++m_counts.identical;
            break;
        case TransferOutcome::Kind::Changed:
        case TransferOutcome::Kind::Failed:
            ++m_counts.refused;
            break;
        }
        if (outcome.transferred()) {
            if (outcome.counter)
                ++m_counts.counters;
            // Only transferred rows count, keyed by the displayed folder text, so rows whose
            // folders display alike share one entry.
            ++folders[_shown(QFileInfo(outcome.final_path).path(), row)];
        }
    }
    m_counts.folders = int(folders.size());
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        m_per_folder.append({ it.key(), it.value() });
    // Hash order is arbitrary; sorting gives the folder table a fixed order.
    std::sort(m_per_folder.begin(), m_per_folder.end());
}

const TransferOutcome &ArrangePreviewModel::_outcome(int row) const
{
    return m_preview->outcomes.at(size_t(row));
}

// With root "/photos": "/photos/2023/a.jpg" shows as "2023/a.jpg" (in native separators),
// "/photos" and "/photos/" show as ".", and "/other/x" shows whole.
QString ArrangePreviewModel::_shown(const QString &path, int row) const
{
    // Inside the run's tree the path below its top says it all; elsewhere (a copy's source)
    // the whole path.
    const QString &root = m_preview->plan.root(m_preview->plan.at(row));
    const QString top = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    // The size check sends a path equal to top, with its slash, to the "." case below.
    if (path.startsWith(top) && path.size() > top.size())
        return QDir::toNativeSeparators(path.mid(top.size()));
    if (path == root || path + QLatin1Char('/') == top)
        return QStringLiteral(".");
    return QDir::toNativeSeparators(path);
}

int ArrangePreviewModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: any valid parent has no rows.
    return parent.isValid() ? 0 : int(m_preview->plan.size());
}

int ArrangePreviewModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString ArrangePreviewModel::source_text(int row) const
{
    return _shown(m_preview->plan.old_path(m_preview->plan.at(row)), row);
}

QString ArrangePreviewModel::target_text(int row) const
{
    // A refused transfer has no name of its own yet: the planned one.
    const TransferOutcome &outcome = _outcome(row);
    return _shown(
        outcome.final_path.isEmpty() ? m_preview->plan.new_path(m_preview->plan.at(row)) : outcome.final_path,
        row);
}

QString ArrangePreviewModel::kind_text(int row) const
{
    switch (_outcome(row).kind) {
    case TransferOutcome::Kind::Moved:
        return QStringLiteral("移动");
    case TransferOutcome::Kind::Renamed:
        return QStringLiteral("重命名");
    case TransferOutcome::Kind::Copied:
        return QStringLiteral("复制");
    case TransferOutcome::Kind::Identical:
    case TransferOutcome::Kind::Changed:
        return QStringLiteral("跳过");
    // Failed falls through to the text after the switch, which is also used for any kind not
    // listed here.
    case TransferOutcome::Kind::Failed:
        break;
    }
    return QStringLiteral("不处理");
}

QString ArrangePreviewModel::reason_text(int row) const
{
    const TransferOutcome &outcome = _outcome(row);
    QStringList reasons;
    // The leader's name comes first, then the reason of the kind; parts are joined by "；", and the
    // result is empty when there is neither.
    if (const int leader = m_leader.at(size_t(row)); leader >= 0)
        reasons << QStringLiteral("随 %1 一起").arg(m_preview->plan.at(leader).from_name);
    switch (outcome.kind) {
    case TransferOutcome::Kind::Identical:
        reasons << QStringLiteral("目标位置已有相同的文件");
        break;
    case TransferOutcome::Kind::Changed:
    case TransferOutcome::Kind::Failed:
        reasons << SystemText::in_chinese(outcome.error);
        break;
    // Transferred rows mention only an added counter.
    default:
        if (outcome.counter)
            reasons << QStringLiteral("同名文件已存在，加了序号");
    }
    return reasons.join(QStringLiteral("；"));
}

QVariant ArrangePreviewModel::data(const QModelIndex &index, int role) const
{
    // Rows past the end of the plan give an empty value.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case Source:
            return source_text(row);
        case Target:
            return target_text(row);
        case Kind:
            return kind_text(row);
        case Reason:
            return reason_text(row);
        }
    } else if (role == Qt::ToolTipRole) {
        // The whole path, where the cell shows a part of it.
        switch (index.column()) {
        case Source:
            return QDir::toNativeSeparators(m_preview->plan.old_path(m_preview->plan.at(row)));
        case Target: {
            const TransferOutcome &outcome = _outcome(row);
            return QDir::toNativeSeparators(outcome.final_path.isEmpty()
                    ? m_preview->plan.new_path(m_preview->plan.at(row))
                    : outcome.final_path);
        }
        case Reason:
            return reason_text(row);
        }
    }
    return {};
}

QVariant ArrangePreviewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    // The vertical header numbers rows from 1.
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case Source:
        return QStringLiteral("原文件");
    case Target:
        return QStringLiteral("整理后");
    case Kind:
        return QStringLiteral("操作");
    case Reason:
        return QStringLiteral("说明");
    }
    return {};
}

bool ArrangePreviewModel::matches(int row, const QString &needle) const
{
    // The whole paths hold what the cells show of them.
    const PlanEntry &entry = m_preview->plan.at(row);
    const TransferOutcome &outcome = _outcome(row);
    // Paths are searched with "/" separators, so a needle typed with "\" on Windows still matches;
    // kind and reason are searched with the needle as given.
    const QString native = QDir::fromNativeSeparators(needle);
    return m_preview->plan.old_path(entry).contains(native, Qt::CaseInsensitive)
        || (outcome.final_path.isEmpty() ? m_preview->plan.new_path(entry) : outcome.final_path)
               .contains(native, Qt::CaseInsensitive)
        || kind_text(row).contains(needle, Qt::CaseInsensitive)
        || reason_text(row).contains(needle, Qt::CaseInsensitive);
}

void ArrangePreviewFilter::set_needle(const QString &needle)
{
    // invalidateFilter() makes the proxy run filterAcceptsRow() again for every row.
    m_needle = needle.trimmed();
    invalidateFilter();
}

bool ArrangePreviewFilter::filterAcceptsRow(int source_row, const QModelIndex &source_parent) const
{
    // An empty needle accepts every row.
    if (m_needle.isEmpty() || source_parent.isValid())
        return true;
    // The source model is assumed to be an ArrangePreviewModel, as the dialog sets it.
    const auto *model = static_cast<const ArrangePreviewModel *>(sourceModel());
    return model->matches(source_row, m_needle);
}
