/*
 * Builds the folder path and the file name an arranged file will take from its metadata and time.
 * build_target_path starts from a base folder, adds one folder per chosen classification level and
 * ends with the file-type folder. build_new_file_name and plan_file_name join the chosen name
 * parts with the separator; plan_file_name keeps a name that already has the planned form, so
 * arranging twice does not stack parts. Location text comes from the store's cache, then the
 * location service, then province and city. A name with a separator, a control character, "." or
 * ".." throws NamingError.
 */
#include "core/arrange/ArrangeNaming.h"

#include <QRegularExpression>

#include "core/base/config_manager.h"
#include "core/media/MediaMetadataReader.h"

#include <QFileInfo>

#include <cmath>

namespace {

const QString &kUnknown = Vocabulary::unknown;
const QString &kUnknownDevice = Vocabulary::unknown_device;
const QString &kUnknownProvince = Vocabulary::unknown_province;
const QString &kUnknownCity = Vocabulary::unknown_city;
const QString &kUnknownLocation = Vocabulary::unknown_location;

bool has_text(const std::optional<QString> &value)
{
    // Absent and empty count alike, so an empty Make still gives the unknown-device folder.
    return value && !value->isEmpty();
}

std::optional<QDate> date_of(const std::optional<QDateTime> &time)
{
    if (!time || !time->isValid())
        return std::nullopt;
    return time->date();
}

QString two_digits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

bool is_control(QChar c)
{
    // Tab, newline and DEL all count, so such names are refused and escaped in the message.
    return c.unicode() < 0x20 || c.unicode() == 0x7F;
}

// Control characters shown as escapes, so that the log line says what was refused.
QString shown(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (is_control(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

bool has_separator_or_control(const QString &text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || is_control(c))
            return true;
    }
    return false;
}

} // namespace

ArrangeNaming::ArrangeNaming(
    NamingChoices choices, LocationNaming &location, FileTypeLookup file_type, ConfigManager *store)
    : m_choices(std::move(choices))
    , m_location(location)
    , m_file_type(std::move(file_type))
    , m_store(store)
{
}

QString ArrangeNaming::trim_camera_text(const QString &text)
{
    return ::trim_camera_text(text);
}

bool ArrangeNaming::has_position(const MediaMetadata &metadata)
{
    // A coordinate of exactly 0 on either axis counts as no position, as does NaN or infinity.
    return metadata.GPSLatitude && metadata.GPSLongitude && std::isfinite(*metadata.GPSLatitude)
        && std::isfinite(*metadata.GPSLongitude) && *metadata.GPSLatitude != 0 && *metadata.GPSLongitude != 0;
}

void ArrangeNaming::ensure_safe_folder_name(const QString &name)
{
    if (has_separator_or_control(name) || name == QLatin1String(".") || name == QLatin1String(".."))
        throw NamingError(QStringLiteral("不安全的文件夹名称: %1").arg(shown(name)).toStdString());
}

void ArrangeNaming::ensure_safe_file_name(const QString &base_name)
{
    // "." and ".." would name the folder itself or its parent for a file without extension.
    if (has_separator_or_control(base_name) || base_name == QLatin1String(".")
        || base_name == QLatin1String(".."))
        throw NamingError(QStringLiteral("不安全的文件名称: %1").arg(shown(base_name)).toStdString());
}

QString ArrangeNaming::_join(const QString &folder, const QString &name)
{
    // This keeps the separator from doubling: "/a/" with "b" gives "/a/b", as does "/a" with "b".
    if (folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QString ArrangeNaming::build_target_path(const QString &file_path, const MediaMetadata &metadata,
    const std::optional<QDateTime> &time, const QString &base_folder) const
{
    const QString own_folder = QFileInfo(file_path).absolutePath();
    // With no levels, the file stays in the destination root or in its own folder, and no type
    // folder is added.
    if (m_choices.classification_structure.isEmpty())
        return m_choices.destination_root.isEmpty() ? own_folder : m_choices.destination_root;

    // The base folder comes first, then the destination root, then the file's own folder.
    QString target = !base_folder.isEmpty()     ? base_folder
        : !m_choices.destination_root.isEmpty() ? m_choices.destination_root
                                                : own_folder;
    for (const Level level : m_choices.classification_structure) {
        const std::optional<QString> name = get_folder_name(level, metadata, time, file_path);
        // A level that yields nothing or an empty name is skipped, so no empty path component is
        // made.
        if (!name || name->isEmpty())
            continue;
        ensure_safe_folder_name(*name);
        target = _join(target, *name);
    }
    return _join(target, m_file_type(file_path));
}

std::optional<QString> ArrangeNaming::get_folder_name(Level level, const MediaMetadata &metadata,
    const std::optional<QDateTime> &time, const QString &file_path) const
{
    Q_UNUSED(file_path)
    const std::optional<QDate> date = date_of(time);
    switch (level) {
    case Level::None:
        return std::nullopt;
    case Level::Year:
        // A missing or invalid time gives the unknown folder for both Year and Month.
        return date ? QString::number(date->year()) : kUnknown;
    case Level::Month:
        return date ? two_digits(date->month()) : kUnknown;
    case Level::Device:
        return has_text(metadata.Make) ? trim_camera_text(*metadata.Make) : kUnknownDevice;
    case Level::CameraModel:
        return has_text(metadata.Model) ? trim_camera_text(*metadata.Model) : kUnknownDevice;
    case Level::Province:
        if (!has_position(metadata))
            return kUnknownProvince;
        // The pair's first member is the province and its second the city.
        return m_location.get_city_and_province(metadata.GPSLatitude, metadata.GPSLongitude).first;
    case Level::City:
        if (!has_position(metadata))
            return kUnknownCity;
        return m_location.get_city_and_province(metadata.GPSLatitude, metadata.GPSLongitude).second;
    }
    // This is reached only for a Level value outside the enumerators.
    return kUnknown;
}

QString ArrangeNaming::build_new_file_name(const QString &file_path, const std::optional<QDateTime> &time,
    const QString &current_base_name, const MediaMetadata &metadata)
{
    // With no parts, the current name is returned unchanged and unchecked.
    if (m_choices.file_name_structure.isEmpty())
        return current_base_name;
    QStringList texts;
    for (const NamePart &part : m_choices.file_name_structure)
        texts << get_file_name_part(part, file_path, time, current_base_name, metadata);
    const QString name = texts.join(m_choices.separator);
    // The check applies to the joined name, so the separator is checked too.
    ensure_safe_file_name(name);
    return name;
}

QString ArrangeNaming::plan_file_name(const QString &file_path, const std::optional<QDateTime> &time,
    const QString &current_base_name, const MediaMetadata &metadata)
{
    const QList<NamePart> &parts = m_choices.file_name_structure;
    if (parts.isEmpty())
        return current_base_name;

    // Each part's text once (the location part may ask the address service); the original
    // name stays a hole to fill.
    QStringList texts;
    // original_at keeps the index of the last OriginalName part, and originals counts them.
    int original_at = -1;
    int originals = 0;
    for (int i = 0; i < parts.size(); ++i) {
        const NamePart &part = parts.at(i);
        if (part.tag == Tag::OriginalName) {
            texts << QString();
            original_at = i;
            ++originals;
        } else {
            texts << get_file_name_part(part, file_path, time, current_base_name, metadata);
        }
    }
    const QString &separator = m_choices.separator;
    auto render = [&](const QString &original) {
        QStringList filled = texts;
        for (int i = 0; i < parts.size(); ++i) {
            if (parts.at(i).tag == Tag::OriginalName)
                filled[i] = original;
        }
        return filled.join(separator);
    };
    // With no original part, the name must equal the rendered name. With two or more it never
    // matches, since the hole cannot be placed. With one, the name must start with the text before
    // the hole and end with the text after it. For example, with Year then OriginalName and "_",
    // "2023_IMG1" starts with "2023_".
    auto has_form = [&](const QString &name) {
        if (originals == 0)
            return name == render(QString());
        if (originals > 1)
            return false;
        const QString before
            = original_at > 0 ? texts.mid(0, original_at).join(separator) + separator : QString();
        const QString after = original_at + 1 < texts.size()
            ? separator + texts.mid(original_at + 1).join(separator)
            : QString();
        return name.size() >= before.size() + after.size() && name.startsWith(before) && name.endsWith(after);
    };

    // A name already in form is kept: "2023_IMG1" stays, instead of becoming "2023_2023_IMG1".
    if (has_form(current_base_name))
        return current_base_name;
    // "{name}_{n}": an earlier run gave the file a counter because its name was taken.
    static const QRegularExpression counted(
        QStringLiteral("^(.*)_[1-9][0-9]*$"), QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = counted.match(current_base_name);
    if (match.hasMatch() && has_form(match.captured(1)))
        return current_base_name;

    const QString name = render(current_base_name);
    // Empty parts joined by "." make "." or "..", which would name a folder: such a file gets
    // a counter name as if its name were empty.
    if (!name.isEmpty() && name.count(QLatin1Char('.')) == name.size()
        && render(QString()).count(QLatin1Char('.')) == name.size())
        return QString();
    ensure_safe_file_name(name);
    return name;
}

std::optional<int> ArrangeNaming::counter_of(const QString &name, const QString &base, const QString &ext)
{
    // The name must be base, "_", at least one digit, then ext: counter_of("a_12.jpg", "a",
    // ".jpg") gives 12.
    const qsizetype head = base.size() + 1;
    if (name.size() <= head + ext.size() || !name.startsWith(base) || name.at(base.size()) != QLatin1Char('_')
        || !name.endsWith(ext))
        return std::nullopt;
    const QStringView digits = QStringView(name).mid(head, name.size() - head - ext.size());
    // At most nine digits keeps the value within int. A leading zero, as in "a_01.jpg", is not a
    // counter.
    if (digits.isEmpty() || digits.size() > 9 || digits.front() == QLatin1Char('0'))
        return std::nullopt;
    int value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

QString ArrangeNaming::get_file_name_part(const NamePart &part, const QString &file_path,
    const std::optional<QDateTime> &time, const QString &current_base_name, const MediaMetadata &metadata)
{
    Q_UNUSED(file_path)
    if (part.tag == Tag::Custom)
        return part.content.value_or(QString());

    // Without a valid time, the time parts are empty, and their separators still appear in the
    // joined name.
    const bool timed = time && time->isValid();
    switch (part.tag) {
    case Tag::OriginalName:
        return current_base_name;
    case Tag::Year:
        return timed ? QString::number(time->date().year()) : QString();
    case Tag::Month:
        return timed ? two_digits(time->date().month()) : QString();
    case Tag::Day:
        return timed ? two_digits(time->date().day()) : QString();
    case Tag::Weekday:
        return timed ? Vocabulary::weekday(time->date()) : QString();
    case Tag::Time:
        // 14:05:09 gives "140509".
        return timed ? time->time().toString(QStringLiteral("HHmmss")) : QString();
    case Tag::Make:
        // Here only an absent Make or Model gives the unknown word; an empty one gives an empty
        // part.
        return metadata.Make ? trim_camera_text(*metadata.Make) : Vocabulary::unknown_make;
    case Tag::Model:
        return metadata.Model ? trim_camera_text(*metadata.Model) : Vocabulary::unknown_model;
    case Tag::Location:
        if (!has_position(metadata))
            return kUnknownLocation;
        return get_location_text(*metadata.GPSLatitude, *metadata.GPSLongitude);
    case Tag::Custom:
        break;
    }
    return QString();
}

QString ArrangeNaming::get_location_text(double latitude, double longitude)
{
    // The cache is searched within kLocationCacheTolerance of the position. An empty or unknown
    // cached entry is passed over, so the service is asked again.
    if (m_store) {
        const std::optional<QString> cached
            = m_store->get_cached_location_with_tolerance(latitude, longitude, kLocationCacheTolerance);
        if (cached && !cached->isEmpty() && *cached != kUnknownLocation)
            return *cached;
    }

    const QString address = m_location.get_address(latitude, longitude);
    // Only a real address is cached, so a failed lookup is tried again next time.
    if (address != kUnknownLocation) {
        if (m_store)
            m_store->cache_location(latitude, longitude, address);
        return address;
    }

    const auto [province, city] = m_location.get_city_and_province(latitude, longitude);
    // Province and city are joined with no separator; an unknown city leaves the province alone.
    return city != kUnknownCity ? province + city : province;
}
