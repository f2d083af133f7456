#pragma once

// The one client of the AMap web services, for the arrange run's reverse geocoding and the
// metadata form's geocoding: builds the keyed request address, asks with one deadline and
// reads the HTTP status and AMap's own `status` and `infocode`. It is also the one place that
// keeps the key out of what gets shown: every text it hands back has the key masked, whatever
// a server echoed. Blocks the calling thread for at most the deadline; any thread.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

struct AmapReply {
    enum class Outcome {
        Answered, // a JSON object came back, whatever the HTTP status and AMap's status
        NotJson, // an answer whose body is not JSON; `error` holds the parser's reason
        NotObject, // an answer that is JSON but not an object
        TimedOut, // no answer within the deadline
        Failed, // no answer at all; `error` holds why
        BadHost, // the host setting is not a web address; nothing was asked
    };

    Outcome outcome = Outcome::Failed;
    int http_status = 0; // of any answer, also NotJson and NotObject
    QByteArray body; // as answered, key masked
    QJsonObject answer; // Answered only
    // The answer's members as text, whether the service wrote them as strings or numbers;
    // nothing when absent or of another kind.
    std::optional<QString> status; // "1" when the service did what was asked
    std::optional<QString> infocode;
    std::optional<QString> info;
    QString error; // key masked

    // A server answered, with whatever body.
    bool answered() const
    {
        return outcome == Outcome::Answered || outcome == Outcome::NotJson || outcome == Outcome::NotObject;
    }
    bool http_ok() const { return http_status >= 200 && http_status <= 299; }
    bool succeeded() const { return status == QLatin1String("1"); }
    // Infocode 10044: the key's quota for the month is spent, whatever `status` says.
    bool quota_spent() const { return infocode == QLatin1String("10044"); }
};

class AmapClient {
public:
    // `host` as the settings hold it, e.g. "https://restapi.amap.com"; slashes at its end and
    // white space around it are ignored.
    AmapClient(QString key, QString host, int deadline_ms);

    bool has_key() const { return !m_key.isEmpty(); }
    // The host as requests are made to it (trimmed, without trailing slashes).
    const QString &host() const { return m_host; }
    int deadline_ms() const { return m_deadline_ms; }

    // GET `host` + `path` with the key first, then `query` in order, every value
    // percent-encoded (a comma is kept, as AMap writes positions), so a value holding "&" or
    // "#" stays one value.
    AmapReply get(const QString &path, const QList<QPair<QString, QString>> &query) const;

    // `text` with the key, as typed and as percent-encoded in a request, replaced by "***".
    QString mask(QString text) const;
    QByteArray mask(QByteArray bytes) const;

private:
    QString m_key;
    QString m_host;
    int m_deadline_ms;
};
