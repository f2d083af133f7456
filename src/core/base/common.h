#pragma once

// Helpers shared by every subsystem: where the program's resources lie, reading a
// stylesheet, and judging a file by its content. Free of shared state; safe on any thread.

#include <QString>

#include <optional>

struct MediaTypeRecord {
    bool valid = false;
    std::optional<QString> type; // "image", "video", "audio" or "other"; only when valid
    std::optional<QString> mime; // what the content check named, if anything
    std::optional<QString> extension; // the table's extension (no dot); only when valid
    bool extension_match = false;
};

// The folder that holds "resources": "_internal" beside the executable when it holds
// "resources", else the executable's folder, else the working directory.
QString base_directory();

// Absolute, canonical path of a resource below the base directory, with forward slashes.
QString get_resource_path(const QString &relative_path);

// Text of resources/stylesheet/<filename>, or a notice text when the file is missing.
QString load_stylesheet(const QString &filename);

// Judges a file by its leading bytes. On failure returns nothing and sets `error` to
// "这个文件不存在: {path}" or "读文件时出错了: {error}".
std::optional<MediaTypeRecord> detect_media_type(const QString &file_path, QString *error = nullptr);
