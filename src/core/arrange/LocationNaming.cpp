/*
 * Turns GPS positions into names. get_city_and_province searches the province and city region
 * collections loaded from the resource JSON files, and get_address and lookup_address ask AMap's
 * reverse geocoding through _ask_service. The service path checks, in this order, that the
 * coordinates are finite, that the budget allows a call, that a key is set and that a store
 * exists. It then converts WGS-84 to GCJ-02 and turns each reply outcome into a reason string.
 * Only an address actually found is charged to the budget.
 */
#include "core/arrange/LocationNaming.h"

#include "core/arrange/ArrangeVocabulary.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"
#include "core/geo/Gcj02.h"
#include "core/net/AmapClient.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace {

// The shortest decimal text that reads back as the same double.
QString shortest(double value)
{
    // 'g' with FloatingPointShortest writes the fewest digits that read back as the same double,
    // so the request neither pads nor rounds the coordinate.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

LocationNaming::LocationNaming(LogSink log, AddressService service)
    : m_log(std::move(log))
    , m_service(std::move(service))
{
}

void LocationNaming::_log(const QString &level, const QString &message) const
{
    if (m_log)
        m_log(level, message);
}

void LocationNaming::load_geographic_data()
{
    load_geographic_data(get_resource_path(QStringLiteral("resources/json/Province_Reverse_Geocode.json")),
        get_resource_path(QStringLiteral("resources/json/City_Reverse_Geocode.json")));
}

void LocationNaming::load_geographic_data(const QString &province_path, const QString &city_path)
{
    // The flag is set before reading, so a failed load still counts as loaded; the empty
    // collections then find nothing and lookups answer the unknown names.
    m_loaded = true;
    m_city_data = RegionCollection();
    m_province_data = RegionCollection();
    auto city = RegionCollection::load(city_path);
    if (!city)
        return;
    auto province = RegionCollection::load(province_path);
    if (!province)
        return;
    // The members are assigned only after both files parse, so a failure in either leaves both
    // collections empty rather than one filled.
    m_city_data = std::move(*city);
    m_province_data = std::move(*province);
}

void LocationNaming::set_geographic_data(RegionCollection province, RegionCollection city)
{
    m_loaded = true;
    m_province_data = std::move(province);
    m_city_data = std::move(city);
}

std::pair<QString, QString> LocationNaming::get_city_and_province(
    std::optional<double> latitude, std::optional<double> longitude) const
{
    // A zero latitude or longitude is treated as an absent position and returns the unknown pair
    // without searching.
    if (!m_loaded || !latitude || !longitude || *latitude == 0 || *longitude == 0)
        return { Vocabulary::unknown_province, Vocabulary::unknown_city };
    // The region collections take x as longitude and y as latitude.
    const double x = *longitude;
    const double y = *latitude;
    const std::optional<QString> province = m_province_data.find(x, y);
    const std::optional<QString> city = m_city_data.find(x, y);
    return { province.value_or(Vocabulary::unknown_province), city.value_or(Vocabulary::unknown_city) };
}

QString LocationNaming::no_key_reason()
{
    return QStringLiteral("未设置高德 API 密钥");
}

QString LocationNaming::get_address(double latitude, double longitude)
{
    QString reason;
    if (const std::optional<QString> address = lookup_address(latitude, longitude, &reason))
        return *address;
    // The missing-key case is the only failure left unlogged; every other reason becomes one
    // WARNING line.
    if (reason != no_key_reason())
        _log(QStringLiteral("WARNING"), reason);
    return Vocabulary::unknown_location;
}

std::optional<QString> LocationNaming::lookup_address(double latitude, double longitude, QString *reason)
{
    const AmapClient client(m_service.key, m_service.host, m_address_timeout_ms);
    QString why;
    std::optional<QString> address = _ask_service(client, latitude, longitude, &why);
    // The reason passes through the client's mask, so a key echoed in a server's error text is
    // hidden.
    if (!address && reason)
        *reason = client.mask(why); // whatever a server echoed, the key never leaves in a reason
    return address;
}

std::optional<QString> LocationNaming::_ask_service(
    const AmapClient &client, double latitude, double longitude, QString *why)
{
    // Writes through `why` unconditionally; lookup_address always passes its own local string.
    const auto fail = [why](const QString &reason) -> std::optional<QString> {
        *why = reason;
        return std::nullopt;
    };
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return fail(QStringLiteral("高德地址查询的坐标不是有限的数字"));
    // The budget is asked before the key, so a spent budget is reported even without one.
    if (m_service.store && !m_service.store->can_call_gaode_api())
        return fail(QStringLiteral("高德 API 调用次数已达上限。"));
    if (!client.has_key())
        return fail(no_key_reason());
    if (!m_service.store)
        return fail(QStringLiteral("高德地址查询没有记录调用次数的配置"));

    // AMap works in GCJ-02 inside China; the file's position is WGS-84.
    const GeoPosition gcj = Gcj02::from_wgs84(latitude, longitude);
    // AMap's location parameter puts longitude before latitude, for example "116.4,39.9".
    const AmapReply reply = client.get(QStringLiteral("/v3/geocode/regeo"),
        { { QStringLiteral("location"), shortest(gcj.longitude) + QLatin1Char(',') + shortest(gcj.latitude) },
            { QStringLiteral("extensions"), QStringLiteral("base") } });
    switch (reply.outcome) {
    case AmapReply::Outcome::BadHost:
        return fail(QStringLiteral("高德地址服务的主机不是网址: %1").arg(client.host()));
    case AmapReply::Outcome::TimedOut:
        return fail(QStringLiteral("高德地址查询超时（%1 毫秒）").arg(client.deadline_ms()));
    case AmapReply::Outcome::Failed:
        return fail(QStringLiteral("高德地址查询失败: %1").arg(reply.error));
    default:
        break;
    }
    // An error status with a body is still read, as it always was; the status is the reason
    // when the body yields no address.
    const auto refused = [&](const QString &reason) {
        // When the HTTP status is not OK, the status replaces the specific reason, so a non-JSON
        // error page reports "HTTP 500" and not a parse error.
        return fail(
            reply.http_ok() ? reason : QStringLiteral("高德地址查询失败: HTTP %1").arg(reply.http_status));
    };
    if (reply.outcome == AmapReply::Outcome::NotJson)
        return refused(QStringLiteral("高德地址查询的应答不是 JSON: %1").arg(reply.error));
    if (reply.outcome == AmapReply::Outcome::NotObject)
        return refused(QStringLiteral("高德地址查询的应答不是 JSON 对象"));

    // The spent-quota answer is checked before the general success test, so it gets its own
    // message even though it is also a refusal.
    if (reply.quota_spent())
        return fail(
            QStringLiteral("抱歉，本月高德 API 调用额度已被其他用户耗尽。这是我在 2025 年大三时写的练习程序，"
                           "无力承担高昂费用，感谢理解。"));
    if (!reply.succeeded())
        return refused(QStringLiteral("高德地址查询被拒绝: status %1, infocode %2")
                           .arg(reply.status.value_or(QString()), reply.infocode.value_or(QString())));
    const QJsonValue address
        = reply.answer.value(QLatin1String("regeocode")).toObject().value(QLatin1String("formatted_address"));
    if (!address.isString() || address.toString().isEmpty())
        return refused(QStringLiteral("高德地址查询的应答中没有地址"));
    // Charged only here, after a non-empty address string is found; every earlier failure costs
    // nothing, and the store is known to be set by the check above.
    m_service.store->record_gaode_api_call();
    return address.toString();
}
