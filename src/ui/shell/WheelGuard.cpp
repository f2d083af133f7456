#include "ui/shell/WheelGuard.h"

#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

WheelGuard::WheelGuard(QObject *parent)
    : QObject(parent)
{
}

void WheelGuard::guard(QWidget *combo)
{
    // The default wheel focus would hand the combo box its focus on the first notch.
    if (combo->focusPolicy() == Qt::WheelFocus)
        combo->setFocusPolicy(Qt::StrongFocus);
}

bool WheelGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel && event->type() != QEvent::Polish)
        return QObject::eventFilter(watched, event);
    auto *combo = qobject_cast<QComboBox *>(watched);
    if (!combo)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Polish) {
        guard(combo);
        return QObject::eventFilter(watched, event);
    }
    if (combo->hasFocus())
        return QObject::eventFilter(watched, event);

    // Handed up the way Qt hands on an ignored wheel, which it does only for events that
    // came from the window system.
    auto *wheel = static_cast<QWheelEvent *>(event);
    for (QWidget *beneath = combo->parentWidget(); beneath; beneath = beneath->parentWidget()) {
        const QPointF position = combo->mapTo(beneath, wheel->position());
        QWheelEvent passed(position, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
            wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(), wheel->source());
        passed.setAccepted(false);
        QApplication::sendEvent(beneath, &passed);
        if (passed.isAccepted() || beneath->isWindow())
            break;
    }
    return true;
}
