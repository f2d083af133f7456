/*
 * Installs Qt's Chinese translation file and, once per process, a small translator holding a few
 * folder-chooser type names that file lacks. MissingTexts answers only the
 * QAbstractFileIconProvider context and returns empty for everything else. It is installed before
 * the qtbase translator, and Qt asks the most recently installed translator first, so the table
 * only fills gaps the file leaves.
 */
#include "ui/shell/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace {

// Texts Qt shows that its Chinese translations leave in English: the type column of the
// folder chooser names a folder "Folder".
class MissingTexts : public QTranslator {
public:
    // Reports itself non-empty; it holds no loaded file, only the table below.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (!context || !source || std::strcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const struct {
            const char *source;
            const char16_t *text;
        } texts[] = {
            { "Folder", u"文件夹" },
            { "File Folder", u"文件夹" },
            { "Drive", u"驱动器" },
            { "File", u"文件" },
            { "Unknown", u"未知" },
        };
        for (const auto &known : texts) {
            if (std::strcmp(source, known.source) == 0)
                return QString::fromUtf16(known.text);
        }
        return {};
    }
};

} // namespace

namespace QtTranslations {

bool install(QCoreApplication &app, QTranslator &translator, const QString &folder)
{
    static MissingTexts missing;
    static bool missing_installed = false;
    // The flag keeps later calls from installing the same static translator again; a failed
    // install is tried again on the next call.
    if (!missing_installed)
        missing_installed = app.installTranslator(&missing);
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // A failed load returns before installing, so the application keeps Qt's English texts, plus
    // whatever the table supplies.
    if (!translator.load(QStringLiteral("qtbase_zh_CN"), where))
        return false;
    return app.installTranslator(&translator);
}

} // namespace QtTranslations
