/*
 * Fetches the announcement page and turns it into an UpdateCheckResult: run_update_check reads the
 * address from settings, fetch_update_notice validates it and does the GET, read_announcement
 * decodes the body, then extract_announcement finds the title and body elements, and parse_version
 * reads the version out of the title. Fetching problems become NetworkFailure, and pages that
 * cannot be read become Failure. A title without the "headline==version==link" form becomes
 * Nothing, as does an announced version that is not above kCurrentVersion. No state is shared
 * between calls.
 */
#include "core/update/UpdateCheck.h"

#include "core/net/HttpGet.h"

#include <QLocale>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <memory>

#include "core/base/Settings.h"

UpdateCheckResult UpdateCheckResult::notice(const QString &headline, const QString &text, const QString &link)
{
    UpdateCheckResult result;
    result.kind = Kind::Notice;
    result.headline = headline;
    result.text = text;
    result.link = link;
    return result;
}

// NetworkFailure means the page never arrived; Failure, below, means it arrived but could not be
// read.
UpdateCheckResult UpdateCheckResult::network_failure(const QString &error)
{
    UpdateCheckResult result;
    result.kind = Kind::NetworkFailure;
    result.error = error;
    return result;
}

UpdateCheckResult UpdateCheckResult::failure(const QString &error)
{
    UpdateCheckResult result;
    result.kind = Kind::Failure;
    result.error = error;
    return result;
}

namespace UpdateCheck {

namespace {

const QString kSeparator = QStringLiteral("==");

// Skips the first part, the media type, and returns the first parameter named charset in any case,
// with surrounding quotes removed: `text/html; Charset="GBK"` gives `GBK`. Returns empty when no
// such parameter exists.
QByteArray declared_charset(const QByteArray &content_type)
{
    const QList<QByteArray> parameters = content_type.split(';');
    for (qsizetype i = 1; i < parameters.size(); ++i) {
        const QByteArray parameter = parameters.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value.trimmed();
    }
    return {};
}

// Matches whole class names in a whitespace-separated list, so "postBody x" matches postBody but
// "postBodyX" does not; libxml's copy of the attribute is freed once it has been converted.
bool has_class(xmlNode *node, const QString &wanted)
{
    xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>("class"));
    if (!value)
        return false;
    const QString classes = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    const QStringList names = classes.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return names.contains(wanted);
}

// The concatenated text of all descendants; a null result from libxml gives an empty string.
QString text_content(xmlNode *node)
{
    xmlChar *content = xmlNodeGetContent(node);
    if (!content)
        return QString();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content));
    xmlFree(content);
    return text;
}

// Tag names are compared without regard to case, and only element nodes can match.
bool is_element(xmlNode *node, const char *name)
{
    return node->type == XML_ELEMENT_NODE
        && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

// Python's repr() of a string, for the conversion error: single quotes unless the text holds
// one and no double quote.
QString quoted(const QString &text)
{
    // Example: it's has a single quote and no double quote, so it becomes "it's"; a'b"c keeps
    // single quotes and becomes 'a\'b"c'.
    const QChar quote = (text.contains(QLatin1Char('\'')) && !text.contains(QLatin1Char('"')))
        ? QLatin1Char('"')
        : QLatin1Char('\'');
    QString out(quote);
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == quote)
            out += QLatin1Char('\\') + c;
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    return out + quote;
}

} // namespace

QString decode_body(const QByteArray &body, const QByteArray &content_type)
{
    const QByteArray charset = declared_charset(content_type);
    // A declared charset wins only when Qt can build a decoder for it; an unknown name falls
    // through to sniffing the page's BOM or meta tag, then to UTF-8.
    if (!charset.isEmpty()) {
        // Named converters beyond the Unicode ones come from ICU.
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    QStringDecoder decoder = QStringDecoder::decoderForHtml(body);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(body);
}

AnnouncementText extract_announcement(const QString &html)
{
    const QByteArray utf8 = html.toUtf8();
    // The text is already decoded: a meta charset in the page must not make the parser
    // decode it a second time.
    const int options = HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_RECOVER
        | HTML_PARSE_IGNORE_ENC;
    // The unique_ptr frees the parsed document on every return path below.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(utf8.constData(), static_cast<int>(utf8.size()), nullptr, "UTF-8", options),
        &xmlFreeDoc);

    AnnouncementText result;
    if (!doc)
        return result;

    xmlNode *title = nullptr;
    xmlNode *body = nullptr;
    // Document order, depth first.
    xmlNode *const top = reinterpret_cast<xmlNode *>(doc.get());
    xmlNode *node = top->children;
    // The walk ends as soon as both elements are found, so each one is the first match in document
    // order.
    while (node && (!title || !body)) {
        if (!title && is_element(node, "a") && has_class(node, QStringLiteral("postTitle2")))
            title = node;
        if (!body && is_element(node, "div") && has_class(node, QStringLiteral("postBody")))
            body = node;

        // Only element nodes are descended into.
        if (node->children && node->type == XML_ELEMENT_NODE) {
            node = node->children;
            continue;
        }
        // Climbs until it reaches an ancestor with a next sibling; reaching the document node ends
        // the walk.
        while (node != top && !node->next)
            node = node->parent;
        node = node == top ? nullptr : node->next;
    }

    if (!title || !body)
        return result;
    result.found = true;
    result.title = text_content(title);
    result.body = text_content(body);
    return result;
}

bool parse_version(const QString &text, double *value, QString *error)
{
    // The C locale fixes "." as the decimal point; RejectGroupSeparator makes "1,5" fail instead
    // of reading as 15. `value` is written only on success.
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const double number = c.toDouble(text, &ok);
    if (!ok) {
        if (error)
            *error = QStringLiteral("could not convert string to float: %1").arg(quoted(text));
        return false;
    }
    if (value)
        *value = number;
    return true;
}

UpdateCheckResult read_announcement(const QByteArray &body, const QByteArray &content_type)
{
    const AnnouncementText page = extract_announcement(decode_body(body, content_type));
    // Missing elements mean the page itself is wrong (Failure), while a title lacking the
    // separators only yields Nothing.
    if (!page.found)
        return UpdateCheckResult::failure(QStringLiteral("服务器出问题了"));

    // headline == version == link; the link itself may hold "==".
    const QString title = page.title.trimmed();
    const qsizetype first = title.indexOf(kSeparator);
    if (first < 0)
        return UpdateCheckResult::nothing();
    // The second separator is searched after the first, and everything after it is the link:
    // "News==2.5==page==x" gives headline "News", version "2.5" and link "page==x".
    const qsizetype second = title.indexOf(kSeparator, first + kSeparator.size());
    if (second < 0)
        return UpdateCheckResult::nothing();
    const QString headline = title.left(first);
    const QString version = title.mid(first + kSeparator.size(), second - first - kSeparator.size());
    const QString link = title.mid(second + kSeparator.size());

    const QString body_text = page.body.trimmed();
    const qsizetype cut = body_text.indexOf(kSeparator);
    // Only the body text before its first "==" is shown in the notice.
    const QString notice_text = cut < 0 ? body_text : body_text.left(cut);

    double number = 0;
    QString error;
    if (!parse_version(version.trimmed(), &number, &error))
        return UpdateCheckResult::failure(error);
    // The comparison is strict and numeric: "2.10" parses as 2.1, so against a current version of
    // 2.1 it gives Nothing.
    if (number > kCurrentVersion)
        return UpdateCheckResult::notice(headline, notice_text, link);
    return UpdateCheckResult::nothing();
}

UpdateCheckResult fetch_update_notice(const QUrl &address, int timeout_ms)
{
    const QString scheme = address.scheme().toLower();
    // The address is checked before any request: it must be valid, have a host, and use http or
    // https in any case.
    if (!address.isValid() || address.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return UpdateCheckResult::failure(
            QStringLiteral("更新地址不是 http 或 https 网址: %1").arg(address.toDisplayString()));

    // One bound for the whole request, redirects included: a server that trickles its page
    // keeps start-up waiting no longer than one that never answers.
    const HttpGet::Result answer = HttpGet::get(address, timeout_ms);
    if (answer.outcome == HttpGet::Outcome::TimedOut)
        return UpdateCheckResult::network_failure(QStringLiteral("连接超时"));
    if (answer.outcome == HttpGet::Outcome::Failed)
        return UpdateCheckResult::network_failure(answer.error);
    // Only 400 to 599 is treated as a failure; any other status is read as a page.
    if (answer.status >= 400 && answer.status <= 599)
        return UpdateCheckResult::network_failure(QStringLiteral("HTTP %1").arg(answer.status));
    return read_announcement(answer.body, answer.content_type);
}

UpdateCheckResult run_update_check(const ConfigManager &store)
{
    // An empty or all-space setting means no check. StrictMode parsing can make a malformed
    // address invalid, which fetch_update_notice then reports as Failure.
    const QString address = Settings::text(store, Settings::update_url).trimmed();
    if (address.isEmpty())
        return UpdateCheckResult::nothing();
    return fetch_update_notice(QUrl(address, QUrl::StrictMode));
}

} // namespace UpdateCheck
