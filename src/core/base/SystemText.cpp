#include "core/base/SystemText.h"

#include <utility>

namespace SystemText {

QString in_chinese(const QString &message)
{
    // The texts of the C library and of Qt's network replies for what a user meets most:
    // rights, space, missing files, read-only media, long names, time-outs, unknown hosts.
    static const std::pair<const char *, const char16_t *> known[] = {
        { "Permission denied", u"权限不足" },
        { "Operation not permitted", u"不允许的操作" },
        { "No space left on device", u"磁盘空间不足" },
        { "Disk quota exceeded", u"超出磁盘配额" },
        { "No such file or directory", u"文件或文件夹不存在" },
        { "Read-only file system", u"文件系统为只读" },
        { "File name too long", u"文件名太长" },
        { "Connection timed out", u"连接超时" },
        { "Operation timed out", u"操作超时" },
        { "HostNotFoundError", u"找不到服务器" },
        { "Host not found", u"找不到服务器" },
    };
    QString text = message;
    for (const auto &[english, chinese] : known) {
        const QString original = QLatin1String(english);
        const QString shown
            = QString::fromUtf16(chinese) + QStringLiteral("（") + original + QStringLiteral("）");
        if (!text.contains(original) || text.contains(shown))
            continue;
        text.replace(original, shown);
    }
    return text;
}

} // namespace SystemText
