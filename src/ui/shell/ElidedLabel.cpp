/*
 * Draws a QLabel's text elided to the contents width, worked out on each paint from the current
 * font and mode. Whenever the whole text fits, it falls back to QLabel's own painting. The minimum
 * width hint shrinks to one ellipsis plus margins, and a tooltip shows the whole text only while
 * it is elided and no tooltip is set.
 */
#include "ui/shell/ElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Plain text with no wrapping, so the one-line measurement of the raw text matches what is
    // drawn.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent)
    : ElidedLabel(parent)
{
    setText(text);
}

void ElidedLabel::set_elide_mode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

QString ElidedLabel::displayed_text() const
{
    // Measured against the contents width, so margins and frame are left out.
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

bool ElidedLabel::is_elided() const
{
    return displayed_text() != text();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for an ellipsis only: the layout may give the label less than its text needs.
    const QSize full = QLabel::minimumSizeHint();
    const QMargins margins = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QStringLiteral("…"));
    // For example, a full minimum of 200 px, a 10 px ellipsis and margins of 2 and 2 give a hint
    // 14 px wide.
    return QSize(qMin(full.width(), ellipsis + margins.left() + margins.right()), full.height());
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (is_elided())
            QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        // Handled either way, so QLabel never runs its own tooltip handling here.
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!is_elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    // Draws the same frame and aligned text QLabel would draw, with only the text swapped for its
    // elided form.
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
        palette(), isEnabled(), displayed_text(), foregroundRole());
}
