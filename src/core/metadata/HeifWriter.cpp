#include "core/metadata/HeifWriter.h"

#include <QFile>
#include <QFileInfo>

#include "core/fs/TemporaryFolder.h"
#include "core/media/ExifBlockEditor.h"
#include "core/media/HeifFile.h"
#include "core/metadata/JpegWebpWriter.h"

QList<WriteField> HeifWriter::held_fields(const QString &) const
{
    return all_write_fields();
}

WriteResult HeifWriter::_write(const WriteRequest &request) const
{
    WriteResult result;
    const QString &path = request.path;
    const QString name = _name(path);
    QStringList fragments;
    const ExifChanges changes = JpegWebpWriter::exif_changes(request, false, &fragments, result);
    if (fragments.isEmpty()) {
        result.log(QStringLiteral("WARNING"),
            QStringLiteral("未对 %1 进行任何更改\n\n可能的原因：\n• 所有EXIF字段均为空").arg(name));
        return result;
    }
    const ExifTool tool = _exiftool(request, -1);
    if (!tool.available())
        return result.fail(QStringLiteral("无法写入 %1: 缺少写入HEIC/HEIF文件所需的组件 ExifTool").arg(name));
    QString error;
    const std::optional<FileTransfer::FileStamp> stamp = FileTransfer::stamp_of(path);
    const std::optional<QByteArray> old_block
        = stamp ? HeifFile::primary_exif_tiff(path, &error) : std::nullopt;
    if (!old_block)
        return result.fail(
            QStringLiteral("处理 %1 时出错: %2").arg(name, stamp ? error : QStringLiteral("不是普通文件")));
    std::optional<QByteArray> block;
    if (old_block->isEmpty() || ExifBlockEditor::check(*old_block, &error)) {
        block = ExifWriter::edit_block(*old_block, changes, &error);
    } else {
        // The camera's block cannot be read as a whole: a new one keeps what still reads of
        // the ten tags that matter most, rather than the photo taking no metadata at all.
        result.log(QStringLiteral("WARNING"),
            QStringLiteral("%1 的EXIF数据已损坏（%2），只保留其中仍可读取的基本信息").arg(name, error));
        block = ExifWriter::rebuild_block(*old_block, changes, &error);
    }
    if (!block)
        return result.fail(QStringLiteral("写入EXIF数据失败: %1").arg(error));
    const TemporaryFolder folder(QStringLiteral("moxafen_exif_"));
    QFile block_file(folder.file_path(QStringLiteral("block.exif")));
    if (!folder.is_valid() || !block_file.open(QIODevice::WriteOnly)
        || block_file.write(*block) != block->size()) {
        return result.fail(QStringLiteral("写入EXIF数据失败: %1")
                               .arg(folder.is_valid() ? block_file.errorString() : folder.error_string()));
    }
    block_file.close();
    if (FileTransfer::stamp_of(path) != stamp)
        return result.fail(
            QStringLiteral("写入EXIF数据失败: %1").arg(QStringLiteral("文件在处理期间被修改，已保留原文件")));
    // ExifTool writes the new file beside the old one and renames it over it; the block goes
    // in whole, so its tags and encodings are exactly those of the JPEG writer. The new version
    // has the time it was written, as the other rewrites do.
    _remove_exiftool_leftover(request, result);
    const ExifTool::Result run = tool.run({ QStringLiteral("-overwrite_original"),
        // ExifTool reads "%" in such a file name as the start of a format code.
        QStringLiteral("-EXIF<=")
            + QFileInfo(block_file.fileName())
                  .absoluteFilePath()
                  .replace(QLatin1Char('%'), QStringLiteral("%%")),
        ExifTool::file_argument(path) });
    if (run.stopped) {
        _exiftool_stopped(request, result);
        return result;
    }
    if (!run.started)
        return result.fail(QStringLiteral("写入EXIF数据失败: %1").arg(run.error));
    if (run.crashed || run.exit_code != 0) {
        const QString output = QString::fromLocal8Bit(run.standard_error).trimmed();
        return result.fail(QStringLiteral("写入EXIF数据失败: %1").arg(output.isEmpty() ? run.error : output));
    }
    result.outcome = WriteOutcome::Written;
    result.log(QStringLiteral("INFO"),
        QStringLiteral("写入成功 %1: %2").arg(name, fragments.join(QStringLiteral("; "))));
    return result;
}
