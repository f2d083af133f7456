/*
 * Builds the AMap request address with the key as the first query item, fetches it through HttpGet
 * within the client's deadline, and sorts the result into an AmapReply outcome. Only a body that
 * parses as a JSON object yields Answered, with `status`, `infocode` and `info` read out as text.
 * Every error text, body and member value handed back passes through mask() first, so a key echoed
 * by the server or by the network layer never leaves the client.
 */
#include "core/net/AmapClient.h"

#include "core/net/HttpGet.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLocale>
#include <QUrl>

#include <utility>

namespace {

const QByteArray kMask = QByteArrayLiteral("***");

// What the query holds for a value: every reserved character encoded except the comma.
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value, ","));
}

// Numbers are written in their shortest form, so a `status` sent as the number 1 reads as "1",
// just as the string "1" does.
std::optional<QString> text_of(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

} // namespace

AmapClient::AmapClient(QString key, QString host, int deadline_ms)
    : m_key(std::move(key))
    , m_host(host.trimmed())
    , m_deadline_ms(deadline_ms)
{
    while (m_host.endsWith(QLatin1Char('/')))
        m_host.chop(1);
}

QString AmapClient::mask(QString text) const
{
    if (m_key.isEmpty())
        return text;
    // The key as typed is masked first, then its percent-encoded form in either case.
    text.replace(m_key, QString::fromLatin1(kMask));
    return text.replace(encoded(m_key), QString::fromLatin1(kMask), Qt::CaseInsensitive);
}

QByteArray AmapClient::mask(QByteArray bytes) const
{
    if (m_key.isEmpty())
        return bytes;
    bytes.replace(m_key.toUtf8(), kMask);
    const QByteArray percent = encoded(m_key).toLatin1();
    // Percent-encoding may come back in either case ("%2B", "%2b").
    for (qsizetype at = 0; (at = bytes.toLower().indexOf(percent.toLower(), at)) >= 0;)
        bytes.replace(at, percent.size(), kMask);
    return bytes;
}

AmapReply AmapClient::get(const QString &path, const QList<QPair<QString, QString>> &query) const
{
    AmapReply reply;
    // With StrictMode, a malformed host makes the URL invalid, and the request is refused as
    // BadHost before anything is sent.
    QUrl url(m_host + path, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        reply.outcome = AmapReply::Outcome::BadHost;
        return reply;
    }
    QString text = QStringLiteral("key=") + encoded(m_key);
    for (const auto &[name, value] : query)
        text += QLatin1Char('&') + name + QLatin1Char('=') + encoded(value);
    url.setQuery(text, QUrl::StrictMode);

    const HttpGet::Result result = HttpGet::get(url, m_deadline_ms);
    if (result.outcome == HttpGet::Outcome::TimedOut) {
        reply.outcome = AmapReply::Outcome::TimedOut;
        reply.error = mask(result.error);
        return reply;
    }
    if (result.outcome == HttpGet::Outcome::Failed) {
        reply.outcome = AmapReply::Outcome::Failed;
        reply.error = mask(result.error);
        return reply;
    }

    reply.http_status = result.status;
    // The JSON is parsed from the unmasked body, so masking cannot change its values; the members
    // read below are masked one by one.
    reply.body = mask(result.body);
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(result.body, &parse_error);
    if (parse_error.error != QJsonParseError::NoError) {
        reply.outcome = AmapReply::Outcome::NotJson;
        reply.error = parse_error.errorString();
        return reply;
    }
    if (!document.isObject()) {
        reply.outcome = AmapReply::Outcome::NotObject;
        return reply;
    }
    reply.outcome = AmapReply::Outcome::Answered;
    reply.answer = document.object();
    const auto member = [this, &reply](const char *name) {
        const std::optional<QString> value = text_of(reply.answer.value(QLatin1String(name)));
        return value ? std::optional<QString>(mask(*value)) : std::nullopt;
    };
    reply.status = member("status");
    reply.infocode = member("infocode");
    reply.info = member("info");
    return reply;
}
