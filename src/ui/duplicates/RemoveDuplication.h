#pragma once

// The duplicate review page (page_3): collects the images of the registered folders, has them
// fingerprinted (HashWorker) and grouped (ContrastWorker) at the similarity of the slider,
// shows each group as thumbnails with a two-image preview, and sends the images the user marks
// to the recycle bin or moves them into another folder. Owns no widgets of the form; it adds
// only the view of the groups (a list model whose delegate paints headers, tiles and
// separators) to the result grid, and decodes thumbnails for the rows in sight only. GUI
// thread only; the workers and thumbnail tasks report through queued signals.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "core/base/config_manager.h"
#include "core/duplicates/DuplicateTypes.h"
#include "ui/shell/WindowForm.h"

class QLabel;

class ContrastWorker;
class DuplicateGroupModel;
class DuplicateGroupView;
class FolderRegistry;
class HashWorker;
class QWidget;

class Contrast : public QObject {
    Q_OBJECT

public:
    static constexpr int kThumbnailSide = 95;
    static constexpr int kThumbnailCacheLimit = 200;
    static constexpr int kLargeRun = 200;

    // The run's stage: idle (or showing results), collecting the images (on a pool thread),
    // fingerprinting, grouping.
    enum class Stage { Idle, Collecting, Hashing, Contrasting };

    // Band text and colour of a slider value, and the threshold it stands for.
    struct Band {
        QString text;
        QString colour;
    };
    static Band band_of(int value);
    static int get_similarity_threshold(int value);

    // Which images of the groups automatic choice marks: all but the largest file of each
    // group (the first of equal largest ones stays). `size_of` answers -1 for a file whose
    // size cannot be read, which then never stays unmarked over a readable one.
    static QStringList auto_select(
        const QList<QStringList> &groups, const std::function<qint64(const QString &)> &size_of);

    Contrast(WindowForm *ui, FolderRegistry &registry, ConfigManager &store, QWidget *parent);
    ~Contrast() override;

    // The groups in key order ("group_0", "group_1", ...).
    QList<QStringList> group_list() const;
    QStringList selection() const { return m_selection; }
    Stage stage() const { return m_stage; }
    // The images of the shown groups, in order, and whether one is marked or has its thumbnail.
    QStringList shown_paths() const;
    bool is_marked(const QString &path) const { return m_selection.contains(path); }
    bool has_thumbnail(const QString &path) const { return m_thumbnail_cache.contains(path); }
    DuplicateGroupModel *group_model() const { return m_model; }
    DuplicateGroupView *group_view() const;
    // Groups fingerprints that are already known, as a run does once fingerprinting ends
    // (benchmarks and tests with thousands of groups that need no image).
    void group_fingerprints(const FingerprintMap &map);
    // The window is closing: a run that ends from now on shows no box.
    void end_quietly() { m_quiet = true; }

    // Where fingerprints are kept between runs; empty keeps none (tests).
    void set_cache_file(const QString &file)
    {
        m_cache_file = file;
        m_earlier_cache_file.clear();
    }

public Q_SLOTS:
    void on_slider_value_changed(int value);
    void startContrast();
    void on_hashes_computed(const FingerprintMap &map);
    void on_groups_computed(const GroupList &groups);
    void on_hash_error(const QString &error);
    void stop_processing();
    void display_all_images();
    void preview_image(const QString &path);
    void toggle_thumbnail_selection(const QString &path);
    void refresh_selection_visuals();
    void auto_select_images();
    void delete_selected_images();
    void move_selected_images();
    void update_progress(int value);

Q_SIGNALS:
    // A run's fingerprinting worker, made and connected but not yet started (tests).
    void hash_worker_created(HashWorker *worker);
    // A thumbnail task was started for the path (its row came into sight).
    void thumbnail_requested(const QString &path);

private:
    // The tile's thumbnail from the cache, or a null pixmap and a new task when it has none.
    QPixmap create_thumbnail(const QString &path, int total);
    void on_thumbnail_ready(const QString &path, const QImage &image);
    QImage load_image_to_pixmap(const QString &path) const;
    // Tasks not yet run for rows that have left the view are dropped.
    void _drop_unseen_thumbnail_tasks();
    void _start_grouping(const FingerprintMap &map);
    void _on_images_collected(const QStringList &images);
    void _set_start_role(bool start);
    // The slider's label: its band and value, and a width that fits every value's text.
    static QString _level_text(int value);
    void _fix_label_width();
    void _remove_from_groups(const QString &path);
    void _end_run();

    QWidget *m_parent;
    WindowForm *m_ui;
    FolderRegistry &m_registry;
    ConfigManager &m_store;
    QString m_cache_file;
    QString m_earlier_cache_file; // copied to m_cache_file when that does not exist yet

    // Insertion order is the order of the keys.
    QStringList m_group_keys;
    QHash<QString, QStringList> m_groups;
    FingerprintMap m_fingerprints;
    QStringList m_selection;
    QStringList m_cache_order;
    QHash<QString, QPixmap> m_thumbnail_cache;
    // Tasks started and not yet delivered, by path.
    QHash<QString, std::shared_ptr<std::atomic_bool>> m_thumbnail_tasks;
    int m_shown_images = 0;
    // The two previews: their captions under the images and the paths they show.
    QLabel *m_caption[2] = { nullptr, nullptr };
    QString m_previewed[2];
    // Clears a preview that shows `path` (deleted or moved away).
    void _forget_preview(const QString &path);
    DuplicateGroupModel *m_model;
    // Owned by the form's widgets, which may go first when the window closes.
    QPointer<DuplicateGroupView> m_view;
    // Paths whose thumbnail task ended without an image: not asked for again this run.
    QSet<QString> m_unreadable_thumbnails;
    bool m_run_flag = false;
    int m_progress_mark = 0;
    Stage m_stage = Stage::Idle;
    bool m_quiet = false;
    // Raised to end the walk of the run being collected; each walk has its own.
    std::shared_ptr<std::atomic_bool> m_collect_stop;
    QPointer<HashWorker> m_hash_worker;
    QPointer<ContrastWorker> m_contrast_worker;
};
