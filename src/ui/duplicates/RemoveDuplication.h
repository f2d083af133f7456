#pragma once

// The duplicate review page (page_3): collects the images of the registered folders, has them
// fingerprinted (HashWorker) and grouped (ContrastWorker) at the similarity of the slider,
// shows each group as thumbnails with a two-image preview, and sends the images the user marks
// to the recycle bin or moves them into another folder. Owns no widgets of the form; it makes
// only the group headers, tiles and separators of the result grid. GUI thread only; the
// workers and thumbnail tasks report through queued signals.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "core/base/config_manager.h"
#include "core/duplicates/DuplicateTypes.h"
#include "ui/shell/WindowForm.h"

class ContrastWorker;
class FolderRegistry;
class HashWorker;
class QGridLayout;
class QLabel;
class QWidget;

class Contrast : public QObject {
    Q_OBJECT

public:
    static constexpr int kThumbnailSide = 95;
    static constexpr int kThumbnailCacheLimit = 200;
    static constexpr int kLargeRun = 200;

    // The run's stage: idle (or showing results), fingerprinting, grouping.
    enum class Stage { Idle, Hashing, Contrasting };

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
    QList<QLabel *> tiles() const;
    // The window is closing: a run that ends from now on shows no box.
    void end_quietly() { m_quiet = true; }

    // Where fingerprints are kept between runs; empty keeps none (tests).
    void set_cache_file(const QString &file) { m_cache_file = file; }

public Q_SLOTS:
    void on_slider_value_changed(int value);
    void startContrast();
    void on_hashes_computed(const FingerprintMap &map);
    void on_groups_computed(const GroupList &groups);
    void on_hash_error(const QString &error);
    void stop_processing();
    void display_all_images();
    void preview_image(const QString &path);
    void toggle_thumbnail_selection(QLabel *tile);
    void refresh_selection_visuals();
    void auto_select_images();
    void delete_selected_images();
    void move_selected_images();
    void update_progress(int value);

Q_SIGNALS:
    // A run's fingerprinting worker, made and connected but not yet started (tests).
    void hash_worker_created(HashWorker *worker);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *create_thumbnail(const QString &path, int total);
    void on_thumbnail_ready(const QString &path, const QImage &image, QLabel *tile);
    QImage load_image_to_pixmap(const QString &path) const;
    void add_separator(QGridLayout *layout, int row);
    void clear_layout(QGridLayout *layout);
    void _set_start_role(bool start);
    void _remove_from_groups(const QString &path);
    void _end_run();

    QWidget *m_parent;
    WindowForm *m_ui;
    FolderRegistry &m_registry;
    ConfigManager &m_store;
    QString m_cache_file;

    // Insertion order is the order of the keys.
    QStringList m_group_keys;
    QHash<QString, QStringList> m_groups;
    FingerprintMap m_fingerprints;
    QStringList m_selection;
    QStringList m_cache_order;
    QHash<QString, QImage> m_thumbnail_cache;
    QList<std::shared_ptr<std::atomic_bool>> m_thumbnail_tasks;
    bool m_run_flag = false;
    int m_progress_mark = 0;
    Stage m_stage = Stage::Idle;
    bool m_quiet = false;
    QPointer<HashWorker> m_hash_worker;
    QPointer<ContrastWorker> m_contrast_worker;
};
