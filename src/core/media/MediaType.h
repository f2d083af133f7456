#pragma once

// Judging a file by its content (libmagic) against the one extension table. Free of shared
// state; safe on any thread.

#include <QString>

#include <optional>

struct MediaTypeRecord {
    bool valid = false;
    std::optional<QString> type; // "image", "video", "audio" or "other"; only when valid
    std::optional<QString> mime; // what the content check named, if anything
    std::optional<QString> extension; // the table's extension (no dot); only when valid
    bool extension_match = false;
};

// Judges a file by its leading bytes. On failure returns nothing and sets `error` to
// "这个文件不存在: {path}" or "读文件时出错了: {error}".
std::optional<MediaTypeRecord> detect_media_type(const QString &file_path, QString *error = nullptr);
