#pragma once

// Pages of text rendered for the text recognition tests: black lines on white in a CJK font
// (fonts-noto-cjk), large and clean enough that Tesseract reads them as written. Needs a
// QGuiApplication (fonts).

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>

namespace OcrPages {

inline QString cjk_family()
{
    return QStringLiteral("Noto Sans CJK SC");
}

inline bool have_cjk_font()
{
    return QFontDatabase::families().contains(cjk_family());
}

// One image, one line of the list per row; no lines gives a blank page.
inline QImage render(const QStringList &lines, int width = 900)
{
    QFont font(cjk_family());
    font.setPixelSize(40);
    const int row = 72;
    QImage image(width, qMax(1, int(lines.size())) * row + 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(40, 40 + row * i + 50, lines.at(i));
    painter.end();
    return image;
}

inline bool save(const QStringList &lines, const QString &path, const char *format = "PNG")
{
    return render(lines).save(path, format);
}

} // namespace OcrPages
