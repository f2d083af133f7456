#pragma once

// The preview of an arrange run: what it comes to (files per kind, target folders), every
// planned transfer in a table (file, where it will be, what is done, why) with a filter, and
// the files each target folder receives; 开始整理 carries out this very plan. Opened from the
// arrange page once a preview has been made. GUI thread.

#include <QDialog>

#include <memory>

struct ArrangePreview;
class ArrangePreviewFilter;
class ArrangePreviewModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

class ArrangePreviewDialog : public QDialog {
    Q_OBJECT

public:
    explicit ArrangePreviewDialog(std::shared_ptr<const ArrangePreview> preview, QWidget *parent = nullptr);

    std::shared_ptr<const ArrangePreview> preview() const { return m_preview; }

    // The parts, for tests.
    ArrangePreviewModel *model() const { return m_model; }
    ArrangePreviewFilter *filter() const { return m_filter; }
    QTableView *table() const { return m_table; }
    QTableView *folder_table() const { return m_folder_table; }
    QLineEdit *filter_field() const { return m_filter_field; }
    QLabel *summary_label() const { return m_summary; }
    QLabel *shown_label() const { return m_shown; }
    QPushButton *start_button() const { return m_start; }

    // "共 120 个文件：移动 100 个（其中 3 个加了序号），…": what the preview comes to.
    static QString summary_of(const ArrangePreviewModel &model, bool copy);

private:
    void _apply_filter();

    std::shared_ptr<const ArrangePreview> m_preview;
    ArrangePreviewModel *m_model;
    ArrangePreviewFilter *m_filter;
    QStandardItemModel *m_folders;
    QTableView *m_table;
    QTableView *m_folder_table;
    QLineEdit *m_filter_field;
    QLabel *m_summary;
    QLabel *m_shown;
    QPushButton *m_start;
};
