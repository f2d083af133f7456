/*
 * Turns lists of duplicate paths into list-model rows and paints each row as a header, thumbnail
 * tiles two to a row and a dashed line. The same GroupRowLayout sums place the tiles when painting
 * and map mouse points back to tiles for hit tests. The model keeps a path-to-row index, so a
 * thumbnail or mark change repaints only its own row. The delegate asks its Source for each tile's
 * pixmap and mark while painting. The view turns presses, double clicks, tooltips and hover into
 * paths through the layout, and pushes the hovered path into the delegate, which only works when
 * the installed delegate is a DuplicateGroupDelegate. facts_of, describe and caption read a file's
 * metadata for tooltips and preview captions.
 */
#include "ui/duplicates/DuplicateGroupModel.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QToolTip>

#include <optional>

#include "core/media/HeifFile.h"
#include "core/media/ImageDecoder.h"
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

DuplicateGroupModel::DuplicateGroupModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

// The reset brackets the swap, so attached views drop every old row before the new list is read. A
// path found in two groups maps to the later row, because insert overwrites. m_largest gets one
// entry per row, even an empty one, so it stays aligned with m_groups by row.
void DuplicateGroupModel::set_groups(const QList<QStringList> &groups)
{
    beginResetModel();
    m_groups = groups;
    m_row_of.clear();
    m_largest.clear();
    for (int row = 0; row < int(m_groups.size()); ++row) {
        // Starting below zero lets an existing zero-byte file still be named. The strict
        // comparison keeps the first of several equal sizes. If no file of the group exists, the
        // name stays empty and the header leaves it out.
        qint64 largest = -1;
        QString name;
        for (const QString &path : std::as_const(m_groups[row])) {
            m_row_of.insert(path, row);
            const QFileInfo info(path);
            if (info.exists() && info.size() > largest) {
                largest = info.size();
                name = info.fileName();
            }
        }
        m_largest << name;
    }
    endResetModel();
}

// A path in no shown group (row -1) repaints nothing.
void DuplicateGroupModel::path_changed(const QString &path)
{
    const int row = row_of(path);
    if (row >= 0)
        Q_EMIT dataChanged(index(row), index(row));
}

// The guard is needed because an empty list has no last row to name.
void DuplicateGroupModel::all_changed()
{
    if (!m_groups.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_groups.size()) - 1));
}

int DuplicateGroupModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_groups.size());
}

QVariant DuplicateGroupModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_groups.size()))
        return QVariant();
    const QStringList &group = m_groups.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        // For example, row 0 holding three paths gives "📁 第1组 (3张)", and the largest file's name
        // is added when one is known.
        QString header = QStringLiteral("📁 第%1组 (%2张)").arg(index.row() + 1).arg(group.size());
        // The largest file is the one an automatic choice keeps.
        if (const QString largest = m_largest.value(index.row()); !largest.isEmpty())
            header += QStringLiteral("，最大: %1").arg(largest);
        return header;
    }
    // The whole list is returned; the delegate and the view both read a row's tiles from it.
    case PathsRole:
        return group;
    default:
        return QVariant();
    }
}

// The size text is rounded to one decimal. For example, 1572864 bytes gives "1.5 MB (1572864 字节)",
// 2048 gives "2.0 KB (2048 字节)" and 500 gives "500 字节". A missing file leaves size and time empty,
// but its pixel size is still asked for.
ImageFacts facts_of(const QString &path)
{
    const QFileInfo info(path);
    ImageFacts facts;
    facts.name = info.fileName();
    facts.folder = QDir::toNativeSeparators(info.absolutePath());
    if (info.exists()) {
        const qint64 bytes = info.size();
        const QString rounded = bytes >= 1024 * 1024
            ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
            : bytes >= 1024 ? QStringLiteral("%1 KB").arg(double(bytes) / 1024, 0, 'f', 1)
                            : QString();
        facts.size = rounded.isEmpty() ? QStringLiteral("%1 字节").arg(bytes)
                                       : QStringLiteral("%1 (%2 字节)").arg(rounded).arg(bytes);
        facts.modified = info.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    // The header's size, nothing decoded.
    std::optional<QSize> pixels;
    // HEIF paths take their size from HeifFile. All other paths take it from QImageReader's header
    // read, and an invalid size leaves the pixel size empty.
    if (ImageDecoder::is_heif_path(path)) {
        pixels = HeifFile::primary_size(path);
    } else {
        QImageReader reader(path);
        if (const QSize size = reader.size(); size.isValid())
            pixels = size;
    }
    if (pixels)
        facts.pixels = QStringLiteral("%1 × %2").arg(pixels->width()).arg(pixels->height());
    return facts;
}

QString describe(const ImageFacts &facts)
{
    // Name and folder always appear; the other lines appear only when their fact is known.
    QStringList lines { QStringLiteral("文件名: %1").arg(facts.name),
        QStringLiteral("文件夹: %1").arg(facts.folder) };
    if (!facts.size.isEmpty())
        lines << QStringLiteral("大小: %1").arg(facts.size);
    if (!facts.pixels.isEmpty())
        lines << QStringLiteral("像素: %1").arg(facts.pixels);
    if (!facts.modified.isEmpty())
        lines << QStringLiteral("修改时间: %1").arg(facts.modified);
    return lines.join(QLatin1Char('\n'));
}

QString caption(const ImageFacts &facts)
{
    QStringList first { facts.name };
    // Empty facts are skipped, so no doubled separators appear. For example: "a.jpg · 2.0 KB (2048
    // 字节) · 640 × 480", then the folder on the second line.
    for (const QString &fact : { facts.size, facts.pixels, facts.modified }) {
        if (!fact.isEmpty())
            first << fact;
    }
    return first.join(QStringLiteral(" · ")) + QLatin1Char('\n') + facts.folder;
}

namespace GroupRowLayout {

// For example, three tiles need two tile rows, which gives 6+24+6+2×(95+6)+1+6 = 245 px. An empty
// group still takes 43 px.
int height(int count)
{
    // Two tiles per row, rounded up: 3 tiles need 2 rows.
    const int tile_rows = (count + 1) / 2;
    // Header, tile rows, then the separator line between two spacings.
    return kSpacing + kHeaderHeight + kSpacing + tile_rows * (kTile + kSpacing) + 1 + kSpacing;
}

QRect header_rect(const QRect &row)
{
    // The header is inset by the margin on both sides and sits one spacing below the row's top.
    return QRect(row.left() + kMargin, row.top() + kSpacing, row.width() - 2 * kMargin, kHeaderHeight);
}

QRect tile_rect(const QRect &row, int index)
{
    // For example, index 3 falls in tile row 1, column 1. It lies 36+101 = 137 px below the row's
    // top and 9+101 = 110 px right of its left edge.
    const int top = row.top() + kSpacing + kHeaderHeight + kSpacing + (index / 2) * (kTile + kSpacing);
    const int left = row.left() + kMargin + (index % 2) * (kTile + kSpacing);
    return QRect(left, top, kTile, kTile);
}

// A point in the gaps between tiles, or in the header, hits no tile.
int tile_at(const QRect &row, int count, const QPoint &point)
{
    for (int i = 0; i < count; ++i) {
        if (tile_rect(row, i).contains(point))
            return i;
    }
    return -1;
}

} // namespace GroupRowLayout

DuplicateGroupDelegate::DuplicateGroupDelegate(Source source, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_source(std::move(source))
{
}

// The width fits two tiles and the gap between them inside the margins: 9×2+2×95+6 = 214 px. The
// height follows the tile count. The style option is not consulted.
QSize DuplicateGroupDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const int count = int(index.data(DuplicateGroupModel::PathsRole).toStringList().size());
    return QSize(GroupRowLayout::kMargin * 2 + 2 * GroupRowLayout::kTile + GroupRowLayout::kSpacing,
        GroupRowLayout::height(count));
}

// Everything is drawn inside save/restore, so font, pen and render hints do not leak into the next
// row's painting.
void DuplicateGroupDelegate::paint(
    QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QStringList paths = index.data(DuplicateGroupModel::PathsRole).toStringList();
    const QRect &row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    QFont font = option.font;
    font.setBold(true);
    font.setPixelSize(14);
    painter->setFont(font);
    painter->setPen(QColor(0x19, 0x76, 0xD2));
    painter->drawText(GroupRowLayout::header_rect(row), Qt::AlignLeft | Qt::AlignVCenter,
        index.data(Qt::DisplayRole).toString());

    for (int i = 0; i < int(paths.size()); ++i) {
        const QString &path = paths.at(i);
        const QRectF tile = QRectF(GroupRowLayout::tile_rect(row, i));
        // A missing callback counts as unmarked or no thumbnail. A mark outranks hover in both
        // border width and colour.
        const bool marked = m_source.marked && m_source.marked(path);
        const qreal border = marked ? 3 : 2;
        const QColor border_colour = marked ? QColor(0xFF, 0x57, 0x22)
            : path == m_hovered             ? QColor(0x21, 0x96, 0xF3)
                                            : QColor(0xE0, 0xE0, 0xE0);
        QPainterPath outline;
        outline.addRoundedRect(tile, 4, 4);
        painter->fillPath(outline, QColor(0xF5, 0xF5, 0xF5));
        const QPixmap thumbnail = m_source.thumbnail ? m_source.thumbnail(path) : QPixmap();
        // The thumbnail fills the tile inside its border, as a label with scaled contents does.
        if (!thumbnail.isNull())
            painter->drawPixmap(tile.adjusted(border, border, -border, -border), thumbnail, thumbnail.rect());
        painter->setPen(QPen(border_colour, border));
        painter->setBrush(Qt::NoBrush);
        // The stroke is centred on the path, so insetting by half its width keeps it inside the
        // tile; a 3 px border is inset 1.5 px.
        painter->drawRoundedRect(tile.adjusted(border / 2, border / 2, -border / 2, -border / 2), 4, 4);
    }

    // The line's position matches the trailing "1 + kSpacing" that height() adds below the tiles.
    const int line_y = row.bottom() - GroupRowLayout::kSpacing;
    QPen dashed(QColor(0xBD, 0xBD, 0xBD), 1, Qt::DashLine);
    // Antialiasing is turned off for the one-pixel dashed line, so it falls on whole pixels.
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(dashed);
    painter->drawLine(
        row.left() + GroupRowLayout::kMargin, line_y, row.right() - GroupRowLayout::kMargin, line_y);
    painter->restore();
}

DuplicateGroupView::DuplicateGroupView(QWidget *parent)
    : QListView(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // Tracking lets mouseMoveEvent arrive with no button held, which the hover border needs.
    setMouseTracking(true);
    // Rows are laid out a batch at a time, so a run with thousands of groups shows at once.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    // Each wheel or arrow step moves 24 px, since scrolling goes by pixel.
    verticalScrollBar()->setSingleStep(24);
}

// The tooltip event is always consumed, so the list view never shows its own tooltip. Outside a
// tile, any shown tooltip is hidden.
bool DuplicateGroupView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const QString path = _path_at(help->pos());
        if (path.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), describe(facts_of(path)), viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

// The row is found under the point first; then the tile is found within that row's rectangle on
// screen.
QString DuplicateGroupView::_path_at(const QPoint &point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return QString();
    const QStringList paths = index.data(DuplicateGroupModel::PathsRole).toStringList();
    const int tile = GroupRowLayout::tile_at(visualRect(index), int(paths.size()), point);
    return tile < 0 ? QString() : paths.at(tile);
}

// Rows are searched in order, and the first group holding the path wins. Scrolling happens before
// visualRect is read, so the rectangle is the one after scrolling.
QRect DuplicateGroupView::tile_rect(const QString &path)
{
    if (!model())
        return QRect();
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        const QStringList paths = index.data(DuplicateGroupModel::PathsRole).toStringList();
        const int at = int(paths.indexOf(path));
        if (at >= 0) {
            scrollTo(index);
            return GroupRowLayout::tile_rect(visualRect(index), at);
        }
    }
    return QRect();
}

QStringList DuplicateGroupView::visible_paths() const
{
    QStringList paths;
    if (!model())
        return paths;
    const QRect area = viewport()->rect();
    // The probe point lies inside the first tile column at the top edge. When it hits no row, the
    // walk starts at row 0. It then stops at the first row whose top is below the viewport.
    QModelIndex index = indexAt(QPoint(GroupRowLayout::kMargin + 1, 0));
    if (!index.isValid() && model()->rowCount() > 0)
        index = model()->index(0, 0);
    while (index.isValid() && visualRect(index).top() <= area.bottom()) {
        if (visualRect(index).intersects(area))
            paths << index.data(DuplicateGroupModel::PathsRole).toStringList();
        index = index.sibling(index.row() + 1, 0);
    }
    return paths;
}

// Only a left press on a tile emits. The event is accepted without calling the base, so the list
// view does none of its own press handling.
void DuplicateGroupView::mousePressEvent(QMouseEvent *event)
{
    const QString path = _path_at(event->position().toPoint());
    if (!path.isEmpty() && event->button() == Qt::LeftButton)
        Q_EMIT tile_pressed(path);
    event->accept();
}

void DuplicateGroupView::mouseReleaseEvent(QMouseEvent *event)
{
    // Swallowed like the press, so the base list view does not act on a release either.
    event->accept();
}

void DuplicateGroupView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QString path = _path_at(event->position().toPoint());
    if (!path.isEmpty() && event->button() == Qt::LeftButton)
        Q_EMIT tile_double_clicked(path);
    event->accept();
}

// The viewport repaints only when the tile under the pointer changes, not on every move.
void DuplicateGroupView::mouseMoveEvent(QMouseEvent *event)
{
    const QString path = _path_at(event->position().toPoint());
    if (path != m_hovered) {
        m_hovered = path;
        if (auto *delegate = qobject_cast<DuplicateGroupDelegate *>(itemDelegate()))
            delegate->set_hovered(path);
        viewport()->update();
    }
    QListView::mouseMoveEvent(event);
}

// Leaving the view clears the hover, so no tile keeps its hover border.
void DuplicateGroupView::leaveEvent(QEvent *event)
{
    m_hovered.clear();
    if (auto *delegate = qobject_cast<DuplicateGroupDelegate *>(itemDelegate()))
        delegate->set_hovered(QString());
    viewport()->update();
    QListView::leaveEvent(event);
}
