#pragma once

// File extensions, the type categories of the arrange run and the metadata reader and writer
// of each extension: the category names are also the innermost folder of every planned
// target. Constant tables; safe on any thread.

#include <QList>
#include <QString>
#include <QStringList>

// Lower-case extensions, each with its leading dot.
extern const QStringList IMAGE_EXTENSIONS;
extern const QStringList VIDEO_EXTENSIONS;
extern const QStringList AUDIO_EXTENSIONS;
extern const QStringList DOCUMENT_EXTENSIONS;
extern const QStringList ARCHIVE_EXTENSIONS;

struct FileTypeCategory {
    QString name;
    const QStringList *extensions; // null for the last category, which takes everything else
};

// "图像", "视频", "音乐", "文档", "压缩包", "其他", in the order they are tried.
extern const QList<FileTypeCategory> FILE_TYPE_CATEGORIES;

// The text from the last dot of the file name to its end, dot included, as written; empty when
// the name has no dot, or its only candidate dot is the name's first or last character.
QString file_extension(const QString &path);

// The file name without its extension.
QString file_base_name(const QString &path);

// The category name of a path by its extension, any letter case; "其他" when no list holds it.
QString get_file_type(const QString &path);

// Which metadata reader takes a file, by its extension (any letter case): EXIF blocks of JPEG
// and TIFF, HEIF (".heic", ".heif", ".hif"), PNG text chunks, MOV and MP4 through ExifTool,
// RAW through ExifTool, or none.
enum class MetadataReaderKind { None, ExifImage, Heif, Png, Mov, Mp4, Raw };
MetadataReaderKind metadata_reader_of(const QString &path);

// Which metadata writer takes a file, by its extension (any letter case): JPEG and WebP (the
// EXIF block edited in place), PNG (a text chunk), HEIC and HEIF (".heic", ".heif"), video
// (".mov", ".mp4", ".avi", ".mkv", through ExifTool), RAW and TIFF (through ExifTool), or none.
enum class MetadataWriterKind { None, JpegWebp, Png, Heif, Video, Raw };
MetadataWriterKind metadata_writer_of(const QString &path);
