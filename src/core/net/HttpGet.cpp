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
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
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
    const int code_of_status = status.toInt();
    // An error besides an error status is no answer either: a redirect that was refused (to
    // another scheme, from https down to http, too many) ends with the 3xx it could not follow.
    const bool status_error = code_of_status >= 400 && code_of_status <= 599;
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError && !status_error)) {
        // Qt's own error text names the address, query and all, so only the code is kept.
        const char *code = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
        result.error
            = code ? QString::fromLatin1(code) : QStringLiteral("network error %1").arg(reply->error());
        return result;
    }
    result.outcome = Outcome::Answered;
    result.status = status.toInt();
    result.body = reply->readAll();
    result.content_type = reply->rawHeader("Content-Type");
    return result;
}

} // namespace HttpGet
