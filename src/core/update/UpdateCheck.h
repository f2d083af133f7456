#pragma once

// Reads the announcement page at start-up: fetches it, decodes it by its declared character
// set, parses it as HTML and compares the announced version with ours. No widgets: the
// caller turns the result into a notice. Runs on the calling thread and blocks it (a local
// event loop) for at most the time-out in all.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "core/base/Version.h"

class ConfigManager;

struct UpdateCheckResult {
    enum class Kind {
        Nothing, // up to date, or the announcement is not in the expected form
        Notice, // a newer version is announced: headline, text, link
        NetworkFailure, // the page could not be fetched (error, time-out, status 400 to 599)
        Failure // the page was fetched but could not be read: error
    };

    Kind kind = Kind::Nothing;
    QString headline;
    QString text;
    QString link;
    QString error;

    static UpdateCheckResult nothing() { return {}; }
    static UpdateCheckResult notice(const QString &headline, const QString &text, const QString &link);
    static UpdateCheckResult network_failure(const QString &error);
    static UpdateCheckResult failure(const QString &error);
};

namespace UpdateCheck {

// The program's own version as the announcement compares it: a number.
inline const double kCurrentVersion = QByteArray(MOXAFEN_VERSION).toDouble();
inline constexpr int kTimeoutMs = 5000;

// Fetches the page with a plain GET (redirects followed, never from https down to http) and
// reads it. `timeout_ms` bounds the whole request, from connecting to the last byte. Only http and https
// addresses are fetched; any other address is a failure.
UpdateCheckResult fetch_update_notice(const QUrl &address, int timeout_ms = kTimeoutMs);

// The check the program runs at start: the address is the setting `update_url`; without one
// nothing is fetched.
UpdateCheckResult run_update_check(const ConfigManager &store);

// Reads a fetched page; `content_type` is the response's Content-Type header.
UpdateCheckResult read_announcement(const QByteArray &body, const QByteArray &content_type);

// The body as text: by the charset the Content-Type declares, else by the page's own BOM or
// meta tag, else UTF-8.
QString decode_body(const QByteArray &body, const QByteArray &content_type);

// The text of the page's title and body elements; `found` is false when either is missing.
struct AnnouncementText {
    bool found = false;
    QString title;
    QString body;
};
AnnouncementText extract_announcement(const QString &html);

// Reads a version text as a decimal number, as Python's float() does for the usual forms.
// On failure returns false and sets `error` to the conversion's message.
bool parse_version(const QString &text, double *value, QString *error);

} // namespace UpdateCheck
