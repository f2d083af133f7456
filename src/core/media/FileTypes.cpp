#include "core/media/FileTypes.h"

#include <QHash>

#include <algorithm>

const QStringList IMAGE_EXTENSIONS
    = { QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"), QStringLiteral(".heic"),
          QStringLiteral(".tiff"), QStringLiteral(".tif"), QStringLiteral(".bmp"), QStringLiteral(".webp"),
          QStringLiteral(".gif"), QStringLiteral(".svg"), QStringLiteral(".psd"), QStringLiteral(".arw"),
          QStringLiteral(".cr2"), QStringLiteral(".cr3"), QStringLiteral(".nef"), QStringLiteral(".orf"),
          QStringLiteral(".sr2"), QStringLiteral(".raf"), QStringLiteral(".dng"), QStringLiteral(".rw2"),
          QStringLiteral(".pef"), QStringLiteral(".nrw"), QStringLiteral(".kdc"), QStringLiteral(".mos"),
          QStringLiteral(".iiq"), QStringLiteral(".fff"), QStringLiteral(".x3f"), QStringLiteral(".3fr"),
          QStringLiteral(".mef"), QStringLiteral(".mrw"), QStringLiteral(".erf"), QStringLiteral(".raw"),
          QStringLiteral(".rwz"), QStringLiteral(".ari"), QStringLiteral(".jxr"), QStringLiteral(".hdp"),
          QStringLiteral(".wdp"), QStringLiteral(".ico"), QStringLiteral(".exr"), QStringLiteral(".tga"),
          QStringLiteral(".pbm"), QStringLiteral(".pgm"), QStringLiteral(".ppm"), QStringLiteral(".pnm"),
          QStringLiteral(".hdr"), QStringLiteral(".avif"), QStringLiteral(".jxl"),
          // HEIF photos under their other names (".hif" is what many cameras write).
          QStringLiteral(".heif"), QStringLiteral(".hif") };

const QStringList VIDEO_EXTENSIONS = { QStringLiteral(".mp4"), QStringLiteral(".avi"), QStringLiteral(".mov"),
    QStringLiteral(".mkv"), QStringLiteral(".flv"), QStringLiteral(".wmv"), QStringLiteral(".m4v"),
    QStringLiteral(".3gp"), QStringLiteral(".mpeg"), QStringLiteral(".mpg"), QStringLiteral(".mts"),
    QStringLiteral(".mxf"), QStringLiteral(".webm"), QStringLiteral(".ogv"), QStringLiteral(".livp"),
    QStringLiteral(".ts"), QStringLiteral(".m2ts"), QStringLiteral(".divx"), QStringLiteral(".f4v"),
    QStringLiteral(".vob"), QStringLiteral(".rm"), QStringLiteral(".rmvb"), QStringLiteral(".asf"),
    QStringLiteral(".swf"), QStringLiteral(".m4p"), QStringLiteral(".m4b"), QStringLiteral(".m4r"),
    QStringLiteral(".3g2"), QStringLiteral(".3gp2"), QStringLiteral(".ogm"), QStringLiteral(".ogx"),
    QStringLiteral(".qt"), QStringLiteral(".yuv"), QStringLiteral(".dat"), QStringLiteral(".m1v"),
    QStringLiteral(".m2v"), QStringLiteral(".m4u"), QStringLiteral(".mpv"), QStringLiteral(".nsv"),
    QStringLiteral(".svi"), QStringLiteral(".wtv"), QStringLiteral(".amv"), QStringLiteral(".drc"),
    QStringLiteral(".gifv"), QStringLiteral(".mng"), QStringLiteral(".roq"), QStringLiteral(".y4m") };

const QStringList AUDIO_EXTENSIONS
    = { QStringLiteral(".mp3"), QStringLiteral(".wav"), QStringLiteral(".flac"), QStringLiteral(".aac"),
          QStringLiteral(".ogg"), QStringLiteral(".wma"), QStringLiteral(".m4a"), QStringLiteral(".aiff"),
          QStringLiteral(".aif"), QStringLiteral(".aifc"), QStringLiteral(".ape"), QStringLiteral(".alac"),
          QStringLiteral(".ac3"), QStringLiteral(".amr"), QStringLiteral(".au"), QStringLiteral(".cda"),
          QStringLiteral(".dts"), QStringLiteral(".mka"), QStringLiteral(".mpc"), QStringLiteral(".opus"),
          QStringLiteral(".ra"), QStringLiteral(".tta"), QStringLiteral(".voc"), QStringLiteral(".wv"),
          QStringLiteral(".8svx"), QStringLiteral(".aax"), QStringLiteral(".act"), QStringLiteral(".awb"),
          QStringLiteral(".dss"), QStringLiteral(".dvf"), QStringLiteral(".gsm"), QStringLiteral(".iklax"),
          QStringLiteral(".ivs"), QStringLiteral(".mmf"), QStringLiteral(".msv"), QStringLiteral(".nmf"),
          QStringLiteral(".nsf"), QStringLiteral(".oga"), QStringLiteral(".spx"), QStringLiteral(".vox"),
          QStringLiteral(".wpl"), QStringLiteral(".xm"), QStringLiteral(".rm"), QStringLiteral(".m4p") };

const QStringList DOCUMENT_EXTENSIONS = { QStringLiteral(".pdf"), QStringLiteral(".doc"),
    QStringLiteral(".docx"), QStringLiteral(".txt"), QStringLiteral(".rtf"), QStringLiteral(".odt"),
    QStringLiteral(".xls"), QStringLiteral(".xlsx"), QStringLiteral(".ppt"), QStringLiteral(".pptx"),
    QStringLiteral(".odp"), QStringLiteral(".ods"), QStringLiteral(".csv"), QStringLiteral(".html"),
    QStringLiteral(".htm"), QStringLiteral(".xml"), QStringLiteral(".epub"), QStringLiteral(".mobi"),
    QStringLiteral(".azw"), QStringLiteral(".azw3"), QStringLiteral(".fb2"), QStringLiteral(".lit"),
    QStringLiteral(".lrf"), QStringLiteral(".pdb"), QStringLiteral(".prc"), QStringLiteral(".rb"),
    QStringLiteral(".tcr"), QStringLiteral(".oxps"), QStringLiteral(".xps"), QStringLiteral(".pages"),
    QStringLiteral(".numbers"), QStringLiteral(".key"), QStringLiteral(".md"), QStringLiteral(".tex"),
    QStringLiteral(".log"), QStringLiteral(".wpd"), QStringLiteral(".wps"), QStringLiteral(".abw"),
    QStringLiteral(".zabw"), QStringLiteral(".123"), QStringLiteral(".602"), QStringLiteral(".hwp"),
    QStringLiteral(".lwp"), QStringLiteral(".mw"), QStringLiteral(".nb"), QStringLiteral(".nbp"),
    QStringLiteral(".odm"), QStringLiteral(".sxw"), QStringLiteral(".uot"), QStringLiteral(".vor"),
    QStringLiteral(".wpt"), QStringLiteral(".wri"), QStringLiteral(".xmind") };

const QStringList ARCHIVE_EXTENSIONS = { QStringLiteral(".zip"), QStringLiteral(".rar"),
    QStringLiteral(".7z"), QStringLiteral(".tar"), QStringLiteral(".gz"), QStringLiteral(".bz2"),
    QStringLiteral(".xz"), QStringLiteral(".lz"), QStringLiteral(".lzma"), QStringLiteral(".lzo"),
    QStringLiteral(".z"), QStringLiteral(".tgz"), QStringLiteral(".tbz2"), QStringLiteral(".txz"),
    QStringLiteral(".tlz"), QStringLiteral(".tlzma"), QStringLiteral(".tlzo"), QStringLiteral(".tz"),
    QStringLiteral(".cab"), QStringLiteral(".deb"), QStringLiteral(".rpm"), QStringLiteral(".jar"),
    QStringLiteral(".war"), QStringLiteral(".ear"), QStringLiteral(".sar"), QStringLiteral(".cpio"),
    QStringLiteral(".iso"), QStringLiteral(".img"), QStringLiteral(".dmg"), QStringLiteral(".hfs"),
    QStringLiteral(".hfsx"), QStringLiteral(".udf"), QStringLiteral(".xar"), QStringLiteral(".zoo"),
    QStringLiteral(".arc"), QStringLiteral(".arj"), QStringLiteral(".lha"), QStringLiteral(".lzh"),
    QStringLiteral(".pak"), QStringLiteral(".pk3"), QStringLiteral(".pk4"), QStringLiteral(".vpk"),
    QStringLiteral(".wim"), QStringLiteral(".swm"), QStringLiteral(".esd"), QStringLiteral(".msu"),
    QStringLiteral(".msp"), QStringLiteral(".msi"), QStringLiteral(".appx"), QStringLiteral(".appxbundle"),
    QStringLiteral(".xap"), QStringLiteral(".snap"), QStringLiteral(".flatpak"), QStringLiteral(".appimage"),
    QStringLiteral(".r0"), QStringLiteral(".r1"), QStringLiteral(".r2"), QStringLiteral(".r3"),
    QStringLiteral(".s7z"), QStringLiteral(".ace"), QStringLiteral(".cpt"), QStringLiteral(".dd"),
    QStringLiteral(".dgc"), QStringLiteral(".gca"), QStringLiteral(".ha"), QStringLiteral(".ice"),
    QStringLiteral(".ipg"), QStringLiteral(".kgb"), QStringLiteral(".lbr"), QStringLiteral(".lqr"),
    QStringLiteral(".lzx"), QStringLiteral(".paq6"), QStringLiteral(".paq7"), QStringLiteral(".paq8"),
    QStringLiteral(".pea"), QStringLiteral(".pf"), QStringLiteral(".pim"), QStringLiteral(".pit"),
    QStringLiteral(".qda"), QStringLiteral(".rk"), QStringLiteral(".sda"), QStringLiteral(".sea"),
    QStringLiteral(".sit"), QStringLiteral(".sitx"), QStringLiteral(".sqx"), QStringLiteral(".uc2"),
    QStringLiteral(".uca"), QStringLiteral(".uha"), QStringLiteral(".ea"), QStringLiteral(".yz"),
    QStringLiteral(".zap"), QStringLiteral(".zipx"), QStringLiteral(".zpaq"), QStringLiteral(".zz") };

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
    return dot < 0 ? QString() : name.mid(dot);
}

QString file_base_name(const QString &path)
{
    const QString name = file_name_of(path);
    const qsizetype dot = extension_dot(name);
    return dot < 0 ? name : name.left(dot);
}

QString get_file_type(const QString &path)
{
    static const QHash<QString, QString> category_of = [] {
        QHash<QString, QString> table;
        for (const FileTypeCategory &category : FILE_TYPE_CATEGORIES) {
            if (!category.extensions)
                continue;
            for (const QString &extension : *category.extensions) {
                if (!table.contains(extension))
                    table.insert(extension, category.name);
            }
        }
        return table;
    }();
    return category_of.value(file_extension(path).toLower(), QStringLiteral("其他"));
}
