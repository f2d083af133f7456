/*
 * Holds one table of extension rows per file-type category, each row naming the metadata reader
 * and writer of that extension. The exported extension lists and the category list are built from
 * these tables. get_file_type, metadata_reader_of and metadata_writer_of each build a hash from
 * them on their first call and look up the lower-cased extension that file_extension cuts from a
 * path. file_extension and file_base_name share one rule for where the extension's dot is.
 */
#include "core/media/FileTypes.h"

#include <QHash>

#include <algorithm>
#include <cstddef>

namespace {

using Reader = MetadataReaderKind;
using Writer = MetadataWriterKind;

// A row written with only its extension, such as { ".bmp" }, has neither a reader nor a writer.
struct ExtensionRow {
    // Lower case with its leading dot, as every lookup lower-cases the path's extension before
    // matching.
    const char *extension;
    Reader reader = Reader::None;
    Writer writer = Writer::None;
};

// Every extension of a category, in the order the category lists it, with the reader that
// takes its metadata (".heif" and ".hif" are HEIF photos under the names many cameras write)
// and the writer that writes it; the category lists, the reader and the writer choice are all
// read from here.
const ExtensionRow kImageRows[] = {
    { ".jpg", Reader::ExifImage, Writer::JpegWebp },
    { ".jpeg", Reader::ExifImage, Writer::JpegWebp },
    { ".png", Reader::Png, Writer::Png },
    { ".heic", Reader::Heif, Writer::Heif },
    { ".tiff", Reader::ExifImage, Writer::Raw },
    { ".tif", Reader::ExifImage, Writer::Raw },
    { ".bmp" },
    { ".webp", Reader::None, Writer::JpegWebp },
    { ".gif" },
    { ".svg" },
    { ".psd" },
    { ".arw", Reader::Raw, Writer::Raw },
    { ".cr2", Reader::Raw, Writer::Raw },
    { ".cr3", Reader::None, Writer::Raw },
    { ".nef", Reader::Raw, Writer::Raw },
    { ".orf", Reader::Raw, Writer::Raw },
    { ".sr2", Reader::Raw },
    { ".raf", Reader::Raw, Writer::Raw },
    { ".dng", Reader::Raw, Writer::Raw },
    { ".rw2", Reader::None, Writer::Raw },
    { ".pef" },
    { ".nrw" },
    { ".kdc" },
    { ".mos" },
    { ".iiq" },
    { ".fff" },
    { ".x3f" },
    { ".3fr" },
    { ".mef" },
    { ".mrw" },
    { ".erf" },
    { ".raw" },
    { ".rwz" },
    { ".ari" },
    { ".jxr" },
    { ".hdp" },
    { ".wdp" },
    { ".ico" },
    { ".exr" },
    { ".tga" },
    { ".pbm" },
    { ".pgm" },
    { ".ppm" },
    { ".pnm" },
    { ".hdr" },
    { ".avif" },
    { ".jxl" },
    { ".heif", Reader::Heif, Writer::Heif },
    { ".hif", Reader::Heif },
};

// Only ".mp4", ".mov", ".avi" and ".mkv" name a writer; only ".mp4" and ".mov" name a reader.
const ExtensionRow kVideoRows[] = {
    { ".mp4", Reader::Mp4, Writer::Video },
    { ".avi", Reader::None, Writer::Video },
    { ".mov", Reader::Mov, Writer::Video },
    { ".mkv", Reader::None, Writer::Video },
    { ".flv" },
    { ".wmv" },
    { ".m4v" },
    { ".3gp" },
    { ".mpeg" },
    { ".mpg" },
    { ".mts" },
    { ".mxf" },
    { ".webm" },
    { ".ogv" },
    { ".livp" },
    { ".ts" },
    { ".m2ts" },
    { ".divx" },
    { ".f4v" },
    { ".vob" },
    { ".rm" },
    { ".rmvb" },
    { ".asf" },
    { ".swf" },
    { ".m4p" },
    { ".m4b" },
    { ".m4r" },
    { ".3g2" },
    { ".3gp2" },
    { ".ogm" },
    { ".ogx" },
    { ".qt" },
    { ".yuv" },
    { ".dat" },
    { ".m1v" },
    { ".m2v" },
    { ".m4u" },
    { ".mpv" },
    { ".nsv" },
    { ".svi" },
    { ".wtv" },
    { ".amv" },
    { ".drc" },
    { ".gifv" },
    { ".mng" },
    { ".roq" },
    { ".y4m" },
};

// ".rm" and ".m4p" are in the video table too; since the video category is tried first,
// get_file_type gives them the video category and never this one.
const ExtensionRow kAudioRows[] = {
    { ".mp3" },
    { ".wav" },
    { ".flac" },
    { ".aac" },
    { ".ogg" },
    { ".wma" },
    { ".m4a" },
    { ".aiff" },
    { ".aif" },
    { ".aifc" },
    { ".ape" },
    { ".alac" },
    { ".ac3" },
    { ".amr" },
    { ".au" },
    { ".cda" },
    { ".dts" },
    { ".mka" },
    { ".mpc" },
    { ".opus" },
    { ".ra" },
    { ".tta" },
    { ".voc" },
    { ".wv" },
    { ".8svx" },
    { ".aax" },
    { ".act" },
    { ".awb" },
    { ".dss" },
    { ".dvf" },
    { ".gsm" },
    { ".iklax" },
    { ".ivs" },
    { ".mmf" },
    { ".msv" },
    { ".nmf" },
    { ".nsf" },
    { ".oga" },
    { ".spx" },
    { ".vox" },
    { ".wpl" },
    { ".xm" },
    { ".rm" },
    { ".m4p" },
};

// Rows here and in the archive table set no reader or writer, so these tables feed only the
// category lists.
const ExtensionRow kDocumentRows[] = {
    { ".pdf" },
    { ".doc" },
    { ".docx" },
    { ".txt" },
    { ".rtf" },
    { ".odt" },
    { ".xls" },
    { ".xlsx" },
    { ".ppt" },
    { ".pptx" },
    { ".odp" },
    { ".ods" },
    { ".csv" },
    { ".html" },
    { ".htm" },
    { ".xml" },
    { ".epub" },
    { ".mobi" },
    { ".azw" },
    { ".azw3" },
    { ".fb2" },
    { ".lit" },
    { ".lrf" },
    { ".pdb" },
    { ".prc" },
    { ".rb" },
    { ".tcr" },
    { ".oxps" },
    { ".xps" },
    { ".pages" },
    { ".numbers" },
    { ".key" },
    { ".md" },
    { ".tex" },
    { ".log" },
    { ".wpd" },
    { ".wps" },
    { ".abw" },
    { ".zabw" },
    { ".123" },
    { ".602" },
    { ".hwp" },
    { ".lwp" },
    { ".mw" },
    { ".nb" },
    { ".nbp" },
    { ".odm" },
    { ".sxw" },
    { ".uot" },
    { ".vor" },
    { ".wpt" },
    { ".wri" },
    { ".xmind" },
};

const ExtensionRow kArchiveRows[] = {
    { ".zip" },
    { ".rar" },
    { ".7z" },
    { ".tar" },
    { ".gz" },
    { ".bz2" },
    { ".xz" },
    { ".lz" },
    { ".lzma" },
    { ".lzo" },
    { ".z" },
    { ".tgz" },
    { ".tbz2" },
    { ".txz" },
    { ".tlz" },
    { ".tlzma" },
    { ".tlzo" },
    { ".tz" },
    { ".cab" },
    { ".deb" },
    { ".rpm" },
    { ".jar" },
    { ".war" },
    { ".ear" },
    { ".sar" },
    { ".cpio" },
    { ".iso" },
    { ".img" },
    { ".dmg" },
    { ".hfs" },
    { ".hfsx" },
    { ".udf" },
    { ".xar" },
    { ".zoo" },
    { ".arc" },
    { ".arj" },
    { ".lha" },
    { ".lzh" },
    { ".pak" },
    { ".pk3" },
    { ".pk4" },
    { ".vpk" },
    { ".wim" },
    { ".swm" },
    { ".esd" },
    { ".msu" },
    { ".msp" },
    { ".msi" },
    { ".appx" },
    { ".appxbundle" },
    { ".xap" },
    { ".snap" },
    { ".flatpak" },
    { ".appimage" },
    { ".r0" },
    { ".r1" },
    { ".r2" },
    { ".r3" },
    { ".s7z" },
    { ".ace" },
    { ".cpt" },
    { ".dd" },
    { ".dgc" },
    { ".gca" },
    { ".ha" },
    { ".ice" },
    { ".ipg" },
    { ".kgb" },
    { ".lbr" },
    { ".lqr" },
    { ".lzx" },
    { ".paq6" },
    { ".paq7" },
    { ".paq8" },
    { ".pea" },
    { ".pf" },
    { ".pim" },
    { ".pit" },
    { ".qda" },
    { ".rk" },
    { ".sda" },
    { ".sea" },
    { ".sit" },
    { ".sitx" },
    { ".sqx" },
    { ".uc2" },
    { ".uca" },
    { ".uha" },
    { ".ea" },
    { ".yz" },
    { ".zap" },
    { ".zipx" },
    { ".zpaq" },
    { ".zz" },
};

// The array size N is known at compile time, so the list is reserved to exactly the row count and
// keeps the table's order.
template<std::size_t N> QStringList extensions_of(const ExtensionRow (&rows)[N])
{
    QStringList list;
    list.reserve(qsizetype(N));
    for (const ExtensionRow &row : rows)
        list << QString::fromLatin1(row.extension);
    return list;
}

} // namespace

// These are namespace-scope objects defined in this order, so each list is filled from its table
// when the program starts.
const QStringList IMAGE_EXTENSIONS = extensions_of(kImageRows);
const QStringList VIDEO_EXTENSIONS = extensions_of(kVideoRows);
const QStringList AUDIO_EXTENSIONS = extensions_of(kAudioRows);
const QStringList DOCUMENT_EXTENSIONS = extensions_of(kDocumentRows);
const QStringList ARCHIVE_EXTENSIONS = extensions_of(kArchiveRows);

// The first category whose list holds the extension wins, so the order matters.
const QList<FileTypeCategory> FILE_TYPE_CATEGORIES = {
    { QStringLiteral("图像"), &IMAGE_EXTENSIONS },
    { QStringLiteral("视频"), &VIDEO_EXTENSIONS },
    { QStringLiteral("音乐"), &AUDIO_EXTENSIONS },
    { QStringLiteral("文档"), &DOCUMENT_EXTENSIONS },
    { QStringLiteral("压缩包"), &ARCHIVE_EXTENSIONS },
    { QStringLiteral("其他"), nullptr },
};

namespace {

// Backslash is a separator only on Windows; elsewhere it is an ordinary name character. With no
// separator, slash is -1 and mid(0) returns the whole path, so "photo.JPG" stays "photo.JPG".
QString file_name_of(const QString &path)
{
#ifdef Q_OS_WIN
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
#else
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
#endif
    return path.mid(slash + 1);
}

// Position of the extension's dot in a file name, or -1: a dot that is the first or the last
// character does not start an extension.
qsizetype extension_dot(const QString &name)
{
    // Examples: ".bashrc" has its dot at 0 and "notes." has it last, so both give -1;
    // "archive.tar.gz" gives the last dot, so the extension is ".gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    return dot;
}

} // namespace

QString file_extension(const QString &path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = extension_dot(name);
    // The extension keeps its case as written ("IMG.JPG" gives ".JPG"); the lookups below
    // lower-case it themselves.
    return dot < 0 ? QString() : name.mid(dot);
}

QString file_base_name(const QString &path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = extension_dot(name);
    // "archive.tar.gz" gives "archive.tar"; a name whose dot gives no extension, such as
    // ".bashrc", is returned whole.
    return dot < 0 ? name : name.left(dot);
}

QString get_file_type(const QString &path)
{
    // A function-local static is built once, on the first call; C++ makes that first
    // initialization thread-safe, and later calls only read it.
    static const QHash<QString, QString> category_of = [] {
        QHash<QString, QString> table;
        for (const FileTypeCategory &category : FILE_TYPE_CATEGORIES) {
            if (!category.extensions)
                continue;
            for (const QString &extension : *category.extensions) {
                // The first category to list an extension keeps it, which is what makes the
                // category order decide: ".rm" is inserted under the video category and the audio
                // row is skipped.
                if (!table.contains(extension))
                    table.insert(extension, category.name);
            }
        }
        return table;
    }();
    // An empty or unknown extension, including a name without an extension, falls to the default
    // "其他".
    return category_of.value(file_extension(path).toLower(), QStringLiteral("其他"));
}

MetadataReaderKind metadata_reader_of(const QString &path)
{
    // Only the image and video tables are read, as only they name readers; an audio or document
    // extension always yields None.
    static const QHash<QString, MetadataReaderKind> reader_of = [] {
        QHash<QString, MetadataReaderKind> table;
        const auto add = [&table](const auto &rows) {
            for (const ExtensionRow &row : rows) {
                // Rows with no reader are left out, so the lookup's default None covers them:
                // ".webp" has a writer but no reader.
                if (row.reader != Reader::None)
                    table.insert(QString::fromLatin1(row.extension), row.reader);
            }
        };
        add(kImageRows);
        add(kVideoRows);
        return table;
    }();
    return reader_of.value(file_extension(path).toLower(), MetadataReaderKind::None);
}

MetadataWriterKind metadata_writer_of(const QString &path)
{
    // The writer hash is built like the reader hash, so the two can differ for one extension:
    // ".hif" and ".sr2" have a reader but no writer, ".cr3" and ".rw2" a writer but no reader.
    static const QHash<QString, MetadataWriterKind> writer_of = [] {
        QHash<QString, MetadataWriterKind> table;
        const auto add = [&table](const auto &rows) {
            for (const ExtensionRow &row : rows) {
                if (row.writer != Writer::None)
                    table.insert(QString::fromLatin1(row.extension), row.writer);
            }
        };
        add(kImageRows);
        add(kVideoRows);
        return table;
    }();
    return writer_of.value(file_extension(path).toLower(), MetadataWriterKind::None);
}
