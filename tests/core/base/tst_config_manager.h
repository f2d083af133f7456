/*
 * Declares the Qt Test fixture for the configuration store. QtTest runs each private slot as a
 * test. A slot ending in _data supplies the table of rows for the test slot with the same name
 * minus that suffix. Because the slot is named init, QtTest calls it before every test.
 */
#pragma once

// The configuration store's tests; declared apart so that moc never reads the raw-string
// fixtures of the source file.

#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class TestConfigManager : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void writer_matches_nlohmann_layout();
    void parser_keeps_order_and_repeated_keys_data();
    void parser_keeps_order_and_repeated_keys();
    void parser_reports_errors();
    void missing_files_give_defaults_and_nothing_is_written();
    void file_layout_is_kept_byte_for_byte();
    void partial_file_is_merged_in_memory_data();
    void partial_file_is_merged_in_memory();
    void saves_leave_no_temporary_files();
    void damaged_file_is_kept_aside_data();
    void damaged_file_is_kept_aside();
    void failed_save_keeps_the_old_file();
    void unwritable_folder_fails_cleanly();
    void add_folder_refuses_duplicates_data();
    void add_folder_refuses_duplicates();
    void folder_operations();
    void settings_round_trip_data();
    void settings_round_trip();
    void location_key_rounding_data();
    void location_key_rounding();
    void tolerance_lookup_returns_first_in_order();
    void storing_again_keeps_the_place();
    void trim_at_the_50001st_entry();
    void budget_follows_the_local_date();
    void two_threads_share_the_store();
    void process_wide_store_can_be_installed();

private:
    // Held through a pointer, so that a fresh QTemporaryDir can replace the previous one. By
    // default, a QTemporaryDir deletes its folder when it is destroyed.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_config;
    QString m_cache;
};
