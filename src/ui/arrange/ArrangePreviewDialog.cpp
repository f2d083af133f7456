/*
 * A dialog that shows a prepared arrange preview in three parts: a summary line, a table of
 * planned transfers behind a text filter, and a table of target folders with their file counts.
 * The preview model feeds an ArrangePreviewFilter proxy, and the main table shows the proxy's
 * rows. Typing in the filter field, or clicking a folder (which writes that folder into the
 * field), goes through _apply_filter(), which also updates the "shown" label. Start accepts the
 * dialog and Close rejects it; the caller reads preview() afterwards.
 */
#include "ui/arrange/ArrangePreviewDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "core/arrange/ArrangePreview.h"
#include "ui/arrange/ArrangePreviewModel.h"

namespace {

// A table of many uniform rows: fixed row heights, so a view of 100,000 rows lays out only
// what it shows.
void set_up_table(QTableView *table)
{
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setAlternatingRowColors(true);
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is derived from the font, for example a 16 px font gives 24 px rows.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    table->horizontalHeader()->setHighlightSections(false);
}

} // namespace

// m_start stays null until the button box creates it further down.
ArrangePreviewDialog::ArrangePreviewDialog(std::shared_ptr<const ArrangePreview> preview, QWidget *parent)
    : QDialog(parent)
    , m_preview(std::move(preview))
    , m_model(new ArrangePreviewModel(m_preview, this))
    , m_filter(new ArrangePreviewFilter(this))
    , m_folders(new QStandardItemModel(this))
    , m_table(new QTableView(this))
    , m_folder_table(new QTableView(this))
    , m_filter_field(new QLineEdit(this))
    , m_summary(new QLabel(this))
    , m_shown(new QLabel(this))
    , m_start(nullptr)
{
    setWindowTitle(QStringLiteral("整理预览"));
    setObjectName(QStringLiteral("ArrangePreviewDialog"));
    setSizeGripEnabled(true);

    m_summary->setObjectName(QStringLiteral("label_previewSummary"));
    m_summary->setWordWrap(true);
    // Computed once, since the preview never changes while the dialog is open.
    m_summary->setText(summary_of(*m_model, m_preview->copy()));

    m_filter->setSourceModel(m_model);
    m_table->setObjectName(QStringLiteral("tableView_preview"));
    // The table shows the proxy's rows, not the model's, so its row indexes are filtered
    // positions.
    m_table->setModel(m_filter);
    set_up_table(m_table);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    m_table->setColumnWidth(ArrangePreviewModel::Source, 250);
    m_table->setColumnWidth(ArrangePreviewModel::Target, 360);
    m_table->setColumnWidth(ArrangePreviewModel::Kind, 56);

    m_folders->setHorizontalHeaderLabels({ QStringLiteral("目标文件夹"), QStringLiteral("文件数") });
    // The model already sorts per_folder, so the rows keep that order; the count column is
    // right-aligned.
    for (const auto &[folder, count] : m_model->per_folder()) {
        auto *name = new QStandardItem(folder);
        name->setToolTip(folder);
        auto *number = new QStandardItem(QString::number(count));
        number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_folders->appendRow({ name, number });
    }
    m_folder_table->setObjectName(QStringLiteral("tableView_previewFolders"));
    m_folder_table->setModel(m_folders);
    set_up_table(m_folder_table);
    m_folder_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_folder_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_folder_table->verticalHeader()->hide();
    m_folder_table->setToolTip(QStringLiteral("点击一个文件夹，只看移入它的文件"));
    // A folder clicked shows the files it receives; clicked again, all of them.
    connect(m_folder_table, &QTableView::clicked, this, [this](const QModelIndex &index) {
        // A trailing separator makes the needle match paths below that folder rather than any name
        // that contains the same text. "." stands for the run's top folder and gets none. Because
        // matches() converts separators, "2023\05\" on Windows matches "/2023/05/" in the full
        // paths.
        QString folder = m_folders->item(index.row(), 0)->text();
        if (folder != QLatin1String("."))
            folder += QDir::separator();
        // Clicking the folder that is already the needle clears the field. Setting the text emits
        // textChanged, which runs _apply_filter().
        m_filter_field->setText(m_filter_field->text() == folder ? QString() : folder);
    });

    m_filter_field->setObjectName(QStringLiteral("lineEdit_previewFilter"));
    m_filter_field->setPlaceholderText(QStringLiteral("筛选：文件名、文件夹、操作或说明"));
    m_filter_field->setClearButtonEnabled(true);
    // Every keystroke re-filters the whole table.
    connect(m_filter_field, &QLineEdit::textChanged, this, &ArrangePreviewDialog::_apply_filter);
    m_shown->setObjectName(QStringLiteral("label_previewShown"));

    auto *filter_row = new QHBoxLayout;
    filter_row->addWidget(m_filter_field, 1);
    filter_row->addWidget(m_shown);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_folder_table);
    splitter->addWidget(m_table);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    // These sizes apply only at first; after a resize the two panes grow in a 1:3 ratio.
    splitter->setSizes({ 230, 930 });

    auto *buttons = new QDialogButtonBox(this);
    m_start = buttons->addButton(QStringLiteral("开始整理"), QDialogButtonBox::AcceptRole);
    m_start->setObjectName(QStringLiteral("pushButton_previewStart"));
    m_start->setToolTip(QStringLiteral("按这份计划整理；预览之后有变化的文件保持原样"));
    // Nothing to carry out: the plan moves or copies no file.
    m_start->setEnabled(m_model->counts().moved + m_model->counts().copied > 0);
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    // Close is the default button, so pressing Enter does not start the run.
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_summary);
    layout->addLayout(filter_row);
    layout->addWidget(splitter, 1);
    layout->addWidget(buttons);
    resize(1180, 660);
    // Called once by hand, because setting no initial text never emits textChanged, and the
    // "shown" label would otherwise stay empty.
    _apply_filter();
}

// An empty or blank needle shows the total, for example "共 300 行"; otherwise it shows filtered and
// total rows, for example "显示 12 / 300 行".
void ArrangePreviewDialog::_apply_filter()
{
    m_filter->set_needle(m_filter_field->text());
    m_shown->setText(m_filter_field->text().trimmed().isEmpty()
            ? QStringLiteral("共 %1 行").arg(m_model->rowCount())
            : QStringLiteral("显示 %1 / %2 行").arg(m_filter->rowCount()).arg(m_model->rowCount()));
}

// Only transfers of the run's own kind are reported: copied for a copy, moved (which includes
// renames) otherwise. For example, files 120, moved 100, counters 3, identical 15 and refused 5
// give the move part with its "3 numbered" note, then the skipped part and the not-processed part,
// joined by "，", followed by the folder count.
QString ArrangePreviewDialog::summary_of(const ArrangePreviewModel &model, bool copy)
{
    const ArrangePreviewModel::Counts &counts = model.counts();
    // With no rows at all, a fixed "nothing to arrange" message is returned.
    if (counts.files == 0)
        return QStringLiteral("没有需要整理的文件：每个文件都已在它该在的位置。");
    QStringList parts;
    const int transfers = copy ? counts.copied : counts.moved;
    if (transfers > 0) {
        QString part = QStringLiteral("%1 %2 个")
                           .arg(copy ? QStringLiteral("复制") : QStringLiteral("移动"))
                           .arg(transfers);
        if (counts.counters > 0)
            part += QStringLiteral("（其中 %1 个同名文件已存在，加了序号）").arg(counts.counters);
        parts << part;
    }
    if (counts.identical > 0)
        parts << QStringLiteral("跳过 %1 个（目标位置已有相同的文件）").arg(counts.identical);
    if (counts.refused > 0)
        parts << QStringLiteral("不处理 %1 个（原因见“说明”）").arg(counts.refused);
    QString text
        = QStringLiteral("共 %1 个文件：%2。").arg(counts.files).arg(parts.join(QStringLiteral("，")));
    if (counts.folders > 0)
        text += QStringLiteral("文件将进入 %1 个文件夹。").arg(counts.folders);
    return text;
}
