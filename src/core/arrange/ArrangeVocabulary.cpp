/*
 * Maps each arrange choice (level, tag, time source) to its Chinese word and English alias, and
 * parses text back into a choice, separator or weekday word. Three small tables feed one set of
 * generic helpers: text_of and alias_of look a choice up by value, and parse looks it up by text.
 * The separator table is kept apart because its values are strings, not enum choices. The file
 * also checks custom text against Windows naming rules. All data is constant, and the lists built
 * on first use are function-local statics.
 */
#include "core/arrange/ArrangeVocabulary.h"

#include <QDate>
#include <QStringList>

#include <utility>

namespace {

// Each choice has its Chinese word and an English alias, which scripts may write instead.
template<typename Choice> struct Word {
    Choice choice;
    // A UTF-16 literal keeps the Chinese word free of any source-encoding conversion;
    // QString::fromUtf16 reads it up to its terminating zero.
    const char16_t *text;
    const char *alias;
};

// Rows are searched one by one, so only the match matters, not the row order; the page's order
// comes from levels() below. The same word ("年份") in two tables is fine because each table is
// searched on its own.
const Word<Level> level_words[] = {
    { Level::None, u"不分类", "none" },
    { Level::Year, u"年份", "year" },
    { Level::Month, u"月份", "month" },
    { Level::Device, u"拍摄设备", "make" },
    { Level::CameraModel, u"相机型号", "model" },
    { Level::Province, u"拍摄省份", "province" },
    { Level::City, u"拍摄城市", "city" },
};

const Word<Tag> tag_words[] = {
    { Tag::OriginalName, u"原名", "original" },
    { Tag::Year, u"年份", "year" },
    { Tag::Month, u"月份", "month" },
    { Tag::Day, u"日", "day" },
    { Tag::Weekday, u"星期", "weekday" },
    { Tag::Time, u"时间", "time" },
    { Tag::Make, u"品牌", "make" },
    { Tag::Model, u"型号", "model" },
    { Tag::Location, u"位置", "location" },
    { Tag::Custom, u"自定义", "custom" },
};

const Word<TimeSource> time_words[] = {
    { TimeSource::Earliest, u"最早时间", "earliest" },
    { TimeSource::Shot, u"拍摄日期", "shot" },
    { TimeSource::Created, u"创建时间", "created" },
    { TimeSource::Modified, u"修改时间", "modified" },
};

template<typename Choice, std::size_t N> QString text_of(const Word<Choice> (&words)[N], Choice choice)
{
    // Gives an empty string for a choice that has no row.
    for (const Word<Choice> &word : words) {
        if (word.choice == choice)
            return QString::fromUtf16(word.text);
    }
    return QString();
}

template<typename Choice, std::size_t N> QString alias_of(const Word<Choice> (&words)[N], Choice choice)
{
    for (const Word<Choice> &word : words) {
        if (word.choice == choice)
            return QString::fromLatin1(word.alias);
    }
    return QString();
}

// The Chinese word exactly, or the English alias in any case.
template<typename Choice, std::size_t N>
std::optional<Choice> parse(const Word<Choice> (&words)[N], const QString &text)
{
    for (const Word<Choice> &word : words) {
        // The Chinese word must match exactly, while the alias ignores case, so "YEAR" and "Year"
        // both parse to Year.
        if (text == QString::fromUtf16(word.text)
            || text.compare(QLatin1String(word.alias), Qt::CaseInsensitive) == 0)
            return word.choice;
    }
    return std::nullopt;
}

// Monday first, as QDate counts.
const char16_t *const weekday_words[] = { u"周一", u"周二", u"周三", u"周四", u"周五", u"周六", u"周日" };

// The page's separator choices: shown name, then the text put between the parts.
const std::pair<const char16_t *, const char16_t *> separators[] = {
    { u"-", u"-" },
    { u"无", u"" },
    { u"空格", u" " },
    { u"_", u"_" },
    { u".", u"." },
    { u",", u"," },
    { u"|", u"|" },
    { u"~", u"~" },
};

} // namespace

namespace Vocabulary {

const QString unknown = QStringLiteral("未知");
const QString unknown_device = QStringLiteral("未知设备");
const QString unknown_province = QStringLiteral("未知省份");
const QString unknown_city = QStringLiteral("未知城市");
const QString unknown_location = QStringLiteral("未知位置");
const QString unknown_make = QStringLiteral("未知品牌");
const QString unknown_model = QStringLiteral("未知型号");

QString text(Level level)
{
    return text_of(level_words, level);
}

QString text(Tag tag)
{
    return text_of(tag_words, tag);
}

QString text(TimeSource source)
{
    return text_of(time_words, source);
}

QString alias(Level level)
{
    return alias_of(level_words, level);
}

QString alias(Tag tag)
{
    return alias_of(tag_words, tag);
}

QString alias(TimeSource source)
{
    return alias_of(time_words, source);
}

QString weekday(const QDate &date)
{
    const int day = date.dayOfWeek();
    // QDate::dayOfWeek gives 1 for Monday to 7 for Sunday, and 0 for an invalid date; 0 fails the
    // range check and gives an empty string instead of reading before the table.
    return day >= 1 && day <= 7 ? QString::fromUtf16(weekday_words[day - 1]) : QString();
}

std::optional<Level> parse_level(const QString &text)
{
    return parse(level_words, text);
}

std::optional<Tag> parse_tag(const QString &text)
{
    const std::optional<Tag> tag = parse(tag_words, text);
    // "自定义" and "custom" do parse to Custom, but a custom tag needs the user's own text, which a
    // plain word cannot carry, so it is refused here.
    if (tag == Tag::Custom)
        return std::nullopt;
    return tag;
}

std::optional<TimeSource> parse_time_source(const QString &text)
{
    return parse(time_words, text);
}

std::optional<QString> parse_separator(const QString &text)
{
    // The English aliases come first; after them, a shown name or the character itself gives the
    // value. For example "空格" and " " both give " ", "-" gives "-", and "#" gives nothing.
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return QString();
    if (text.compare(QLatin1String("space"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(" ");
    for (const auto &[name, value] : separators) {
        // The empty-text guard keeps "" from matching 无's empty value in the loop; the check after
        // the loop then returns empty for empty text anyway.
        if (text == QString::fromUtf16(name) || (!text.isEmpty() && text == QString::fromUtf16(value)))
            return QString::fromUtf16(value);
    }
    if (text.isEmpty())
        return QString();
    return std::nullopt;
}

const QList<Level> &levels()
{
    static const QList<Level> list = { Level::None, Level::Year, Level::Month, Level::Device,
        Level::CameraModel, Level::Province, Level::City };
    return list;
}

const QList<Tag> &fixed_tags()
{
    static const QList<Tag> list = { Tag::OriginalName, Tag::Year, Tag::Month, Tag::Day, Tag::Weekday,
        Tag::Time, Tag::Make, Tag::Model, Tag::Location };
    return list;
}

const QList<TimeSource> &time_sources()
{
    static const QList<TimeSource> list
        = { TimeSource::Earliest, TimeSource::Shot, TimeSource::Created, TimeSource::Modified };
    return list;
}

const QStringList &separator_names()
{
    // Built once, on first call, from the separator table's shown names, in table order.
    static const QStringList list = [] {
        QStringList names;
        for (const auto &separator : separators)
            names << QString::fromUtf16(separator.first);
        return names;
    }();
    return list;
}

} // namespace Vocabulary

namespace Vocabulary {

bool is_valid_windows_filename(const QString &text)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    // Any forbidden character refuses the whole text at once, before the reserved names are
    // checked.
    for (const QChar c : text) {
        if (forbidden.contains(c))
            return false;
    }
    static const QStringList reserved = [] {
        QStringList names
            = { QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL") };
        for (int n = 1; n <= 9; ++n)
            names << QStringLiteral("COM%1").arg(n) << QStringLiteral("LPT%1").arg(n);
        return names;
    }();
    // The comparison is exact and case-sensitive: "NUL" is refused but "nul" and "NUL.txt" pass.
    if (reserved.contains(text))
        return false;
    if (text.endsWith(QLatin1Char('.')) || text.endsWith(QLatin1Char(' ')))
        return false;
    // The length is what the user sees: a surrogate pair is one character.
    qsizetype characters = 0;
    // A low surrogate that directly follows a high one is not counted: "a" plus one emoji is 3
    // UTF-16 units but 2 characters.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate()))
            ++characters;
    }
    return characters <= 255;
}

QString invalid_custom_text_message(const QString &text)
{
    return QStringLiteral("输入的文件名 '%1' 不符合Windows命名规范！\n\n"
                          "不允许的字符不能使用保留文件名: CON, PRN, AUX, NUL, COM1-9, LPT1-9\n"
                          "不能以点(.)或空格结尾\n"
                          "长度不能超过255个字符\n\n"
                          "请修改后重试。")
        .arg(text);
}

} // namespace Vocabulary
