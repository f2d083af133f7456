#pragma once

// One blocking HTTP GET for the engines that ask a web service (the address lookup, the
// update check, and later the IP location): runs on the calling thread with its own network
// manager and event loop, so a worker thread can use it between files. The whole request,
// connection and body included, is bounded by one deadline that slow trickling cannot extend.

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace HttpGet {

enum class Outcome {
    Answered, // the server sent a complete answer, whatever its HTTP status
    TimedOut, // the deadline passed first; the request was aborted
    Failed, // no answer: refused connection, unknown host, broken transfer, bad address
};

struct Result {
    Outcome outcome = Outcome::Failed;
    int status = 0; // the HTTP status of an answer
    QByteArray body; // the body of an answer, also for error statuses
    QByteArray content_type; // the answer's Content-Type header, as sent
    QString error; // why there was no answer; never holds the address, which may carry a key
};

// Fetches `url` (redirects followed, never from https down to http), giving up
// `deadline_ms` milliseconds after the call.
Result get(const QUrl &url, int deadline_ms);

} // namespace HttpGet
