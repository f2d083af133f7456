#pragma once

// The groups of the duplicate page as a list model, one row per shown group, and the view and
// delegate that paint each row as its header, its thumbnail tiles two to a row and a dashed
// separator. Painting only the rows in sight keeps a run with thousands of groups smooth, and
// lets the page decode thumbnails for those rows only. GUI thread only.

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

// What the page tells about one image file: its name, folder, size, pixel size and time.
struct ImageFacts {
    QString name;
    QString folder;
    QString size; // "1.2 MB (1234567 字节)"; empty when the file cannot be looked at
    QString pixels; // "640 × 480"; empty when the header cannot be read
    QString modified; // "2024-05-01 10:00"
};
ImageFacts facts_of(const QString &path);
// Every fact, a line each (a tile's tooltip).
QString describe(const ImageFacts &facts);
// Two lines: the name with its size, pixel size and time; the folder (a preview's caption).
QString caption(const ImageFacts &facts);

class DuplicateGroupModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { PathsRole = Qt::UserRole + 1 };

    explicit DuplicateGroupModel(QObject *parent = nullptr);

    // The groups to show, in order; a group's header counts from 1.
    void set_groups(const QList<QStringList> &groups);
    QStringList paths(int row) const { return m_groups.value(row); }
    // The row that shows the path, or -1.
    int row_of(const QString &path) const { return m_row_of.value(path, -1); }
    // Repaint the row that shows the path (a thumbnail arrived, a mark changed).
    void path_changed(const QString &path);
    void all_changed();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<QStringList> m_groups;
    QStringList m_largest; // per row: the name of its largest file, the first of equals
    QHash<QString, int> m_row_of;
};

// Where the parts of a group's row lie: the same sums serve painting and hit tests.
namespace GroupRowLayout {
constexpr int kTile = 95;
constexpr int kSpacing = 6;
constexpr int kMargin = 9;
constexpr int kHeaderHeight = 24; // 14 px bold text with 2 px above and below
int height(int count);
QRect header_rect(const QRect &row);
QRect tile_rect(const QRect &row, int index);
// The tile under the point, or -1.
int tile_at(const QRect &row, int count, const QPoint &point);
} // namespace GroupRowLayout

class DuplicateGroupDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // What the page tells the delegate about one image: its thumbnail (a null pixmap while
    // it is not there yet; asking is what starts its loading) and whether it is marked.
    struct Source {
        std::function<QPixmap(const QString &)> thumbnail;
        std::function<bool(const QString &)> marked;
    };

    DuplicateGroupDelegate(Source source, QObject *parent = nullptr);
    void set_hovered(const QString &path) { m_hovered = path; }

    void paint(
        QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    Source m_source;
    QString m_hovered;
};

class DuplicateGroupView : public QListView {
    Q_OBJECT

public:
    explicit DuplicateGroupView(QWidget *parent = nullptr);

    // Where the path's tile is on the viewport, once scrolled into sight; empty when no
    // shown group holds it.
    QRect tile_rect(const QString &path);
    // The paths of the rows in sight, in order.
    QStringList visible_paths() const;

Q_SIGNALS:
    void tile_pressed(const QString &path);
    void tile_double_clicked(const QString &path);

protected:
    // A tile's tooltip names its file: name, folder, size, pixel size, time.
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString _path_at(const QPoint &point) const;
    QString m_hovered;
};
