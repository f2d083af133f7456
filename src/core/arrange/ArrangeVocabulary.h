#pragma once

// The choices of an arrange run as the engine knows them (enums), and the one table of the
// Chinese words the window, the command line and the log show for them. Text is parsed into
// these once, where it enters (the page's combo boxes, the command line's options), so a
// misspelt word fails there instead of silently naming a folder "未知". Constant; any thread.

#include "core/media/TimeSource.h"

#include <QList>
#include <QString>

#include <optional>

class QDate;

enum class Level {
    None, // "不分类": no folder for this level
    Year, // "年份"
    Month, // "月份"
    Device, // "拍摄设备": the camera's make
    CameraModel, // "相机型号"
    Province, // "拍摄省份"
    City, // "拍摄城市"
};

enum class Tag {
    OriginalName, // "原名"
    Year, // "年份"
    Month, // "月份"
    Day, // "日"
    Weekday, // "星期"
    Time, // "时间"
    Make, // "品牌"
    Model, // "型号"
    Location, // "位置"
    Custom, // a text of the user's own
};

namespace Vocabulary {

QString text(Level level);
QString text(Tag tag); // the word of a fixed tag; "自定义" for Custom
QString text(TimeSource source);
// The English alias of a choice ("year", "make", "shot"), which parsing takes as well.
QString alias(Level level);
QString alias(Tag tag);
QString alias(TimeSource source);

std::optional<Level> parse_level(const QString &text);
std::optional<Tag> parse_tag(const QString &text); // fixed tags only
std::optional<TimeSource> parse_time_source(const QString &text);
// A separator by its shown name ("无", "空格"), their aliases "none" and "space", or as the
// character itself; nothing for one the page does not offer.
std::optional<QString> parse_separator(const QString &text);

// In the order the page offers them.
const QList<Level> &levels();
const QList<Tag> &fixed_tags();
const QList<TimeSource> &time_sources();
const QStringList &separator_names();

// The weekday word of the weekday tag: "周一" for Monday to "周日" for Sunday; empty for an
// invalid date.
QString weekday(const QDate &date);

// A custom text goes into file names that must also be valid on Windows: none of <>:"/\|?*,
// not a device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, as typed: upper case only), no
// trailing dot or space, at most 255 characters. The window and the command line both ask
// this before a run, so neither lets ".." or "a/b" reach the naming.
bool is_valid_windows_filename(const QString &text);
// The refusal both show for a custom text that fails the rule.
QString invalid_custom_text_message(const QString &text);

// The names given when a file does not say.
extern const QString unknown; // "未知": year or month
extern const QString unknown_device; // "未知设备"
extern const QString unknown_province; // "未知省份"
extern const QString unknown_city; // "未知城市"
extern const QString unknown_location; // "未知位置"
extern const QString unknown_make; // "未知品牌"
extern const QString unknown_model; // "未知型号"

} // namespace Vocabulary
