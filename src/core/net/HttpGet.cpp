#include "core/net/HttpGet.h"

#include <QEventLoop>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace HttpGet {

Result get(const QUrl &url, int deadline_ms)
{
    Result result;
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        result.error = QStringLiteral("not a web address");
        return result;
    }

    QNetworkAccessManager manager;
    // The timer is started once and never restarted, unlike a transfer time-out that each
    // arriving chunk would renew.
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(deadline_ms);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply->isFinished()) {
        reply->abort();
        result.outcome = Outcome::TimedOut;
        result.error = QStringLiteral("no answer within %1 ms").arg(deadline_ms);
        return result;
    }

    // A server that answered has its body read whatever the status; no status means no answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        // Qt's own error text names the address, query and all, so only the code is kept.
        const char *code = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        result.error
            = code ? QString::fromLatin1(code) : QStringLiteral("network error %1").arg(reply->error());
        return result;
    }
    result.outcome = Outcome::Answered;
    result.status = status.toInt();
    result.body = reply->readAll();
    return result;
}

} // namespace HttpGet
