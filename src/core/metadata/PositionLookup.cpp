/*
 * Turns what the user types into a "latitude,longitude" text: plain decimals, degree;minute;second
 * triples, or an address sent to the AMap geocoding service; it can also ask an IP location
 * service for a position. The resolve_* functions are the entry points: they try the local parsers
 * before any network request and report through the optional log sink. They return a Resolved
 * whose first member is true whenever no position results, except for blank search text. Geocoding
 * converts the service's GCJ-02 answer to WGS-84 and retries once with a ten-character prefix when
 * the service finds nothing.
 */
#include "core/metadata/PositionLookup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <cmath>

#include "core/net/AmapClient.h"
#include "core/net/HttpGet.h"

namespace PositionLookup {

namespace {

// A null sink makes every log line a no-op, so callers may pass an empty LogSink.
void emit_line(const LogSink &log, const char *level, const QString &message)
{
    if (log)
        log(QString::fromLatin1(level), message);
}

// Bounds are inclusive: latitude 90 passes, 90.0001 does not.
bool in_range(double latitude, double longitude)
{
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// Characters as the user sees them: a surrogate pair is one.
int character_count(const QString &text)
{
    // Counts code points, so a surrogate pair counts as one character.
    return int(text.toUcs4().size());
}

QString first_characters(const QString &text, int count)
{
    // Cuts by code points, so a surrogate pair is never split; a count past the end gives back the
    // whole text.
    const QList<uint> points = text.toUcs4();
    return QString::fromUcs4(
        reinterpret_cast<const char32_t *>(points.constData()), qMin(count, int(points.size())));
}

// The service's address with the path appended, or an invalid URL.
QUrl service_url(const QString &host, const QString &path)
{
    QString base = host.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    QUrl url(base + path, QUrl::StrictMode);
    // Only http and https count as service addresses; anything else yields an empty QUrl, which
    // the caller tests with isEmpty.
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return QUrl();
    return url;
}

QString timed_out(int deadline_ms)
{
    // Milliseconds become seconds in the message, for example 2500 gives 2.5.
    return QStringLiteral("请求超时（%1 秒）").arg(deadline_ms / 1000.0);
}

QString request_failure(const HttpGet::Result &reply, int deadline_ms)
{
    return reply.outcome == HttpGet::Outcome::TimedOut ? timed_out(deadline_ms) : reply.error;
}

enum class Geocoded { Found, NotFound, Failed };

// One geocoding request. Found: `position` holds the WGS-84 position. NotFound: the service
// answered with an error (logged on the first attempt only). Failed: no usable answer, logged.
Geocoded geocode_once(const QString &address, const AmapClient &client, const QString &host,
    bool first_attempt, const LogSink &log, GeoPosition *position)
{
    // The query is not limited to one city, and the same client, key and deadline serve both
    // attempts.
    const AmapReply reply = client.get(QStringLiteral("/v3/geocode/geo"),
        { { QStringLiteral("address"), address }, { QStringLiteral("output"), QStringLiteral("JSON") },
            { QStringLiteral("city"), QStringLiteral("全国") } });
    // The checks run from the most basic failure up: unusable host, no reply, bad HTTP status,
    // then a body that is not a JSON object; each logs one ERROR line and returns Failed.
    if (reply.outcome == AmapReply::Outcome::BadHost) {
        emit_line(log, "ERROR", QStringLiteral("获取位置失败: 高德地图服务的主机不是网址: %1").arg(host));
        return Geocoded::Failed;
    }
    if (!reply.answered()) {
        const QString why
            = reply.outcome == AmapReply::Outcome::TimedOut ? timed_out(client.deadline_ms()) : reply.error;
        emit_line(log, "ERROR", QStringLiteral("获取位置失败: %1").arg(why));
        return Geocoded::Failed;
    }
    if (!reply.http_ok()) {
        emit_line(log, "ERROR", QStringLiteral("获取位置失败: HTTP %1").arg(reply.http_status));
        return Geocoded::Failed;
    }
    if (reply.outcome != AmapReply::Outcome::Answered) {
        emit_line(log, "ERROR",
            QStringLiteral("获取位置失败: %1")
                .arg(reply.outcome == AmapReply::Outcome::NotJson ? reply.error
                                                                  : QStringLiteral("应答不是 JSON 对象")));
        return Geocoded::Failed;
    }
    const QJsonObject &answer = reply.answer;
    // The raw body is logged only on the first attempt, so a retry does not repeat it.
    if (first_attempt)
        emit_line(log, "INFO",
            QStringLiteral("高德地图API返回数据: %1").arg(QString::fromUtf8(reply.body).trimmed()));

    const QJsonValue count_value = answer.value(QLatin1String("count"));
    // The count may arrive as a string or a number; " 2 " gives 2, while a missing or unparsable
    // value gives 0, and !(count > 0) also catches NaN, so all of these count as NotFound.
    const double count
        = count_value.isString() ? count_value.toString().trimmed().toDouble() : count_value.toDouble();
    if (!reply.succeeded() || !(count > 0)) {
        if (first_attempt)
            emit_line(log, "ERROR",
                QStringLiteral("高德地图API返回错误: %1 (错误码: %2)")
                    .arg(reply.info.value_or(QStringLiteral("未知错误")),
                        reply.infocode.value_or(QStringLiteral("未知错误码"))));
        return Geocoded::NotFound;
    }

    // "{longitude},{latitude}", in GCJ-02.
    const QString location = answer.value(QLatin1String("geocodes"))
                                 .toArray()
                                 .at(0)
                                 .toObject()
                                 .value(QLatin1String("location"))
                                 .toString();
    // Exactly two comma-separated parts are required, each in the strict decimal form of
    // decimal_number, so exponent or plus-signed numbers are reported as invalid coordinates.
    const QStringList parts = location.split(QLatin1Char(','));
    const std::optional<double> longitude = parts.size() == 2 ? decimal_number(parts.at(0)) : std::nullopt;
    const std::optional<double> latitude = parts.size() == 2 ? decimal_number(parts.at(1)) : std::nullopt;
    if (!longitude || !latitude || !in_range(*latitude, *longitude)) {
        emit_line(log, "ERROR", QStringLiteral("获取位置失败: 应答中的坐标无效: %1").arg(location));
        return Geocoded::Failed;
    }
    *position = Gcj02::to_wgs84(*latitude, *longitude);
    return Geocoded::Found;
}

QString found_line(const char *prefix, const GeoPosition &position)
{
    return QString::fromUtf8(prefix)
        + QStringLiteral("纬度=%1, 经度=%2")
              .arg(format_coordinate(position.latitude), format_coordinate(position.longitude));
}

QString joined(const GeoPosition &position)
{
    return format_coordinate(position.latitude) + QLatin1Char(',') + format_coordinate(position.longitude);
}

void dms_found(const GeoPosition &position, const LogSink &log)
{
    emit_line(log, "INFO", found_line("成功解析度分秒坐标: ", position));
}

} // namespace

QString format_coordinate(double value)
{
    // The shortest text that round-trips is used, and whole numbers get ".0": 120 gives "120.0",
    // 39.5 stays "39.5". Exponent forms and non-finite values are left without the suffix.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<double> decimal_number(const QString &text)
{
    // The pattern accepts an optional minus, digits, an optional point and more digits, with
    // spaces around: " -12.5 " passes, but "+3", ".5" and "1e3" do not.
    static const QRegularExpression form(QStringLiteral("^\\s*-?[0-9]+\\.?[0-9]*\\s*$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    // Out-of-range digit strings that fail conversion or come out non-finite are rejected as well.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<GeoPosition> parse_dms_coordinates(
    const QString &latitude_text, const QString &longitude_text, const LogSink &log)
{
    // Each text must be "degrees;minutes;seconds"; all whitespace is removed first, so "30; 6;
    // 51.51" reads like "30;6;51.51".
    double values[2] = { 0, 0 };
    const QString *texts[2] = { &latitude_text, &longitude_text };
    for (int i = 0; i < 2; ++i) {
        QString compact = texts[i]->trimmed();
        compact.remove(QRegularExpression(QStringLiteral("\\s")));
        const QStringList parts = compact.split(QLatin1Char(';'));
        // A wrong number of parts returns without a log line; only an unreadable number is logged
        // here, and callers log their own format error after either.
        if (parts.size() != 3)
            return std::nullopt;
        double numbers[3] = { 0, 0, 0 };
        static const QRegularExpression number_form(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
        for (int p = 0; p < 3; ++p) {
            bool ok = number_form.match(parts.at(p)).hasMatch();
            if (ok)
                numbers[p] = parts.at(p).toDouble(&ok);
            if (!ok) {
                emit_line(log, "ERROR",
                    QStringLiteral("解析度分秒坐标失败: 无法把 '%1' 读作数字").arg(parts.at(p)));
                return std::nullopt;
            }
        }
        // Worked example: "30;6;51.51" gives 30 + 6/60 + 51.51/3600, about 30.1143083.
        const double magnitude = std::fabs(numbers[0]) + numbers[1] / 60.0 + numbers[2] / 3600.0;
        // The sign comes from the text of the degrees, so "-0;30;0" gives -0.5 even though the
        // value -0 carries no sign; a positive or unsigned degree adds minutes and seconds as they
        // are.
        values[i] = parts.at(0).startsWith(QLatin1Char('-'))
            ? -magnitude
            : numbers[0] + numbers[1] / 60.0 + numbers[2] / 3600.0;
    }
    // The range is checked on the converted values; an out-of-range result returns with no log
    // line of its own.
    if (!in_range(values[0], values[1]))
        return std::nullopt;
    return GeoPosition { values[0], values[1] };
}

std::optional<GeoPosition> get_location(
    const QString &address, const QString &key, const QString &host, const LogSink &log, int deadline_ms)
{
    // The full address is tried first; only a NotFound answer for an address longer than ten
    // characters leads to a second request with its first ten characters. A Failed request is not
    // retried, since the cause is network, host or answer, not the address.
    emit_line(log, "INFO", QStringLiteral("正在请求高德地图API，地址: %1").arg(address));
    const AmapClient client(key, host, deadline_ms);
    GeoPosition position;
    const Geocoded first = geocode_once(address, client, host, true, log, &position);
    if (first == Geocoded::Found) {
        emit_line(log, "INFO", found_line("成功获取位置坐标: ", position));
        return position;
    }
    if (first == Geocoded::Failed || character_count(address) <= 10)
        return std::nullopt;

    const QString shorter = first_characters(address, 10);
    emit_line(log, "INFO", QStringLiteral("尝试使用简化地址再次请求: %1").arg(shorter));
    if (geocode_once(shorter, client, host, false, log, &position) != Geocoded::Found)
        return std::nullopt;
    emit_line(log, "INFO", found_line("使用简化地址成功获取位置坐标: ", position));
    return position;
}

std::optional<IpPosition> get_location_by_ip(const QString &host, const LogSink &log, int deadline_ms)
{
    // give_up logs the caller's message and then the general advice, both as ERROR, and returns an
    // empty optional; failed wraps an error text into the first of those lines.
    const auto give_up = [&log](const QString &first_line) {
        emit_line(log, "ERROR", first_line);
        emit_line(log, "ERROR",
            QStringLiteral("获取位置信息失败\n\n可能的原因：\n• 网络连接异常\n• 定位服务暂时不可用\n• "
                           "防火墙或代理设置阻止了网络请求"));
        return std::nullopt;
    };
    const auto failed = [&give_up](const QString &error) {
        return give_up(QStringLiteral("获取位置信息失败: %1\n\n请检查网络连接或稍后重试").arg(error));
    };

    // The service is asked at its root path; an unusable host fails before any request is made.
    const QUrl url = service_url(host, QStringLiteral("/"));
    if (url.isEmpty())
        return failed(QStringLiteral("IP定位服务的主机不是网址: %1").arg(host));
    const HttpGet::Result reply = HttpGet::get(url, deadline_ms);
    if (reply.outcome != HttpGet::Outcome::Answered)
        return failed(request_failure(reply, deadline_ms));
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError)
        return failed(parse_error.errorString());
    if (!document.isObject())
        return failed(QStringLiteral("应答不是 JSON 对象"));

    // "{latitude},{longitude}"; anything else is not a position.
    const QStringList parts
        = document.object().value(QLatin1String("loc")).toString().split(QLatin1Char(','));
    // The texts are returned trimmed but not reformatted, so " 39.9" comes back as "39.9" with its
    // digits as the service gave them.
    if (parts.size() == 2) {
        const QString latitude = parts.at(0).trimmed();
        const QString longitude = parts.at(1).trimmed();
        const std::optional<double> lat = decimal_number(latitude);
        const std::optional<double> lon = decimal_number(longitude);
        if (lat && lon && in_range(*lat, *lon))
            return IpPosition { latitude, longitude };
    }
    return give_up(QStringLiteral("无法解析位置信息\n\nIP地址定位服务返回的数据格式异常"));
}

Resolved resolve_search_text(const QString &text, const QString &key, const QString &host, const LogSink &log)
{
    // Blank input resolves to a default Resolved with no log line.
    if (text.trimmed().isEmpty())
        return {};

    // A plain decimal pair, latitude first, is checked before the degree;minute;second forms; for
    // example "39.9 , 116" becomes "39.9,116.0" through joined.
    static const QRegularExpression decimal_pair(
        QStringLiteral("^\\s*(-?\\d+\\.?\\d*)\\s*,\\s*(-?\\d+\\.?\\d*)\\s*$"));
    const QRegularExpressionMatch pair = decimal_pair.match(text);
    if (pair.hasMatch()) {
        const double latitude = pair.captured(1).toDouble();
        const double longitude = pair.captured(2).toDouble();
        if (!in_range(latitude, longitude)) {
            emit_line(log, "ERROR",
                QStringLiteral("坐标范围无效\n\n• 经度应在-180到180之间\n• 纬度应在-90到90之间"));
            return { true, std::nullopt };
        }
        return { false, joined({ latitude, longitude }) };
    }

    // Only at the start of the text; what follows the match is ignored.
    static const QRegularExpression labelled(
        QStringLiteral("纬度\\s*([0-9;.\\s]+)\\s*经度\\s*([0-9;.\\s]+)"));
    static const QRegularExpression bare(QStringLiteral("([0-9;.\\s]+)\\s*,\\s*([0-9;.\\s]+)"));
    // The labelled form is tried before the bare comma form; both are anchored at the start, and
    // the bare one only catches digit, semicolon and point groups that the decimal pattern did not
    // already take.
    QRegularExpressionMatch dms = labelled.match(
        text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (!dms.hasMatch())
        dms = bare.match(
            text, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
    if (dms.hasMatch()) {
        const std::optional<GeoPosition> position
            = parse_dms_coordinates(dms.captured(1), dms.captured(2), log);
        if (!position) {
            emit_line(log, "ERROR",
                QStringLiteral("度分秒坐标格式无效\n\n请确保格式为：纬度30;6;51.50999999999474 "
                               "经度120;23;53.3499999999766317"));
            return { true, std::nullopt };
        }
        dms_found(*position, log);
        return { false, joined(*position) };
    }

    // Anything not read as coordinates is treated as an address and geocoded with get_location's
    // default deadline.
    const std::optional<GeoPosition> found = get_location(text, key, host, log);
    if (!found) {
        emit_line(log, "ERROR",
            QStringLiteral("无法找到地址'%1'对应的地理坐标\n\n请检查：\n• 地址拼写是否正确\n• "
                           "是否包含详细的门牌号或地标\n• 高德地图API密钥是否有效")
                .arg(text));
        return { true, std::nullopt };
    }
    return { false, joined(*found) };
}

Resolved resolve_fields(const QString &latitude_text, const QString &longitude_text, const LogSink &log)
{
    // Both fields must hold text; blank in either is logged as a missing value.
    if (latitude_text.trimmed().isEmpty() || longitude_text.trimmed().isEmpty()) {
        emit_line(log, "ERROR", QStringLiteral("请输入经纬度信息\n\n请在对应的文本框中输入经度和纬度值"));
        return { true, std::nullopt };
    }
    // Decimals are tried first and must both parse; if either does not, both texts go to the
    // degree;minute;second parser, where a plain decimal has one part and is rejected.
    const std::optional<double> latitude = decimal_number(latitude_text);
    const std::optional<double> longitude = decimal_number(longitude_text);
    if (latitude && longitude) {
        if (!in_range(*latitude, *longitude)) {
            emit_line(log, "ERROR",
                QStringLiteral("经纬度范围无效\n\n• 经度应在-180到180之间\n• "
                               "纬度应在-90到90之间\n\n请检查输入的数值是否正确"));
            return { true, std::nullopt };
        }
        return { false, joined({ *latitude, *longitude }) };
    }
    const std::optional<GeoPosition> position = parse_dms_coordinates(latitude_text, longitude_text, log);
    if (!position) {
        emit_line(log, "ERROR",
            QStringLiteral("经纬度格式无效\n\n请输入有效的数字格式，例如：\n• 十进制格式: 经度116.397128, "
                           "纬度39.916527\n• 度分秒格式: 经度120;23;53.34, 纬度30;6;51.51"));
        return { true, std::nullopt };
    }
    dms_found(*position, log);
    return { false, joined(*position) };
}

} // namespace PositionLookup
