/*
 * Gives frameless windows rounded corners in one of two ways, chosen by round_corners: a
 * translucent background, or a CornerMask that clips the window to a rounded region. CornerMask is
 * parented to the window, so it is destroyed with it. As the window's event filter, it recomputes
 * the mask on each resize, show or state change, and clears it while the window is maximised or
 * full screen. translucency_shown supplies the default choice by asking X whether a compositing
 * manager owns its selection, and answers yes when not under X or when the query fails.
 */
#include "ui/shell/WindowShape.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#ifdef MOXAFEN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

QRegion rounded(const QSize &size, int radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    // The painter path is flattened to a polygon and then to integer points, because QRegion works
    // in whole pixels.
    return QRegion(path.toFillPolygon().toPolygon());
}

// Keeps the mask of a window in step with its size and state.
class CornerMask : public QObject {
public:
    CornerMask(QWidget *window, int radius)
        : QObject(window)
        , m_radius(radius)
    {
        window->installEventFilter(this);
        update(window);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A hidden window hears of its size when it is shown.
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show
            || event->type() == QEvent::WindowStateChange)
            update(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void update(QWidget *window) const
    {
        if (window->isMaximized() || window->isFullScreen())
            window->clearMask();
        else
            window->setMask(rounded(window->size(), m_radius));
    }

    int m_radius;
};

} // namespace

namespace WindowShape {

bool translucency_shown()
{
#ifdef MOXAFEN_HAVE_XCB
    // Under X a compositing manager owns the selection _NET_WM_CM_S<screen>.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return true;
    xcb_connection_t *connection = x11->connection();
    const QByteArray name = QByteArrayLiteral("_NET_WM_CM_S0");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!atom)
        return true;
    xcb_get_selection_owner_reply_t *owner
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool composed = owner && owner->owner != XCB_NONE;
    std::free(owner);
    std::free(atom);
    return composed;
#else
    return true;
#endif
}

void round_corners(QWidget *window, int radius, bool translucent)
{
    if (translucent)
        window->setAttribute(Qt::WA_TranslucentBackground);
    else
        new CornerMask(window, radius);
}

} // namespace WindowShape
