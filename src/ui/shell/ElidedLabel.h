#pragma once

// A one-line label that never widens its window: a text longer than the label's width is
// drawn with an ellipsis (where the label says) and shown whole as a tooltip when the label
// has no tooltip of its own. text() keeps the whole text. Used for paths and previews whose length the user
// decides. GUI thread only.

#include <QLabel>

class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    void set_elide_mode(Qt::TextElideMode mode);
    Qt::TextElideMode elide_mode() const { return m_mode; }

    // What the label draws now: the text, or its elided form when it does not fit.
    QString displayed_text() const;
    bool is_elided() const;

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};
