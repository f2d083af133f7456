#include "core/arrange/LocationNaming.h"

#include "core/arrange/Gcj02.h"
#include "core/base/Settings.h"
#include "core/base/common.h"
#include "core/base/config_manager.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <memory>

namespace {

const QString kUnknownProvince = QStringLiteral("未知省份");
const QString kUnknownCity = QStringLiteral("未知城市");
const QString kUnknownLocation = QStringLiteral("未知位置");

// The shortest decimal text that reads back as the same double.
QString shortest(double value)
{
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

LocationNaming::LocationNaming(LogSink log)
    : m_log(std::move(log))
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
    m_loaded = true;
    m_city_data = RegionCollection();
    m_province_data = RegionCollection();
    auto city = RegionCollection::load(city_path);
    if (!city)
        return;
    auto province = RegionCollection::load(province_path);
    if (!province)
        return;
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
    if (!m_loaded || !latitude || !longitude || *latitude == 0 || *longitude == 0)
        return { kUnknownProvince, kUnknownCity };
    const double x = *longitude;
    const double y = *latitude;
    const std::optional<QString> province = m_province_data.find(x, y);
    const std::optional<QString> city = m_city_data.find(x, y);
    return { province.value_or(kUnknownProvince), city.value_or(kUnknownCity) };
}

QString LocationNaming::get_address(double latitude, double longitude)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return kUnknownLocation;

    ConfigManager &store = config_manager();
    if (!store.can_call_gaode_api()) {
        _log(QStringLiteral("WARNING"), QStringLiteral("高德 API 调用次数已达上限。"));
        return kUnknownLocation;
    }
    // The key goes into the request only: never into a log line, a message or an error text.
    const QString key = Settings::text(Settings::amap_key);
    if (key.isEmpty())
        return kUnknownLocation;

    QString host = Settings::text(Settings::amap_host).trimmed();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    QUrl url(host + QStringLiteral("/v3/geocode/regeo"));
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return kUnknownLocation;

    // AMap works in GCJ-02 inside China; the file's position is WGS-84.
    const GeoPosition gcj = Gcj02::from_wgs84(latitude, longitude);
    const QString location = shortest(gcj.longitude) + QLatin1Char(',') + shortest(gcj.latitude);
    url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(key))
        + QStringLiteral("&location=") + QString::fromLatin1(QUrl::toPercentEncoding(location, ","))
        + QStringLiteral("&extensions=base"));

    // Runs on the calling (worker) thread: its own manager and a local loop, bounded by the
    // time-out.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(m_address_timeout_ms);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished()) {
        reply->abort();
        return kUnknownLocation;
    }
    // A server that answered (whatever the status) has its body read; no answer at all is a
    // failure.
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return kUnknownLocation;

    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !document.isObject())
        return kUnknownLocation;
    const QJsonObject answer = document.object();

    if (answer.value(QLatin1String("infocode")).toString() == QLatin1String("10044")) {
        _log(QStringLiteral("WARNING"),
            QStringLiteral("抱歉，本月高德 API 调用额度已被其他用户耗尽。这是我在 2025 年大三时写的练习程序，"
                           "无力承担高昂费用，感谢理解。"));
        return kUnknownLocation;
    }
    if (answer.value(QLatin1String("status")).toString() != QLatin1String("1"))
        return kUnknownLocation;
    const QJsonValue address
        = answer.value(QLatin1String("regeocode")).toObject().value(QLatin1String("formatted_address"));
    if (!address.isString() || address.toString().isEmpty())
        return kUnknownLocation;
    store.record_gaode_api_call();
    return address.toString();
}
