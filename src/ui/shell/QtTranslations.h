#pragma once

// Qt's own texts (the buttons of message boxes, the folder chooser) in Chinese, from the
// translations Qt ships (qtbase_zh_CN), and the few they leave in English. A machine without
// Qt's translations keeps Qt's English texts.

#include <QString>

class QCoreApplication;
class QTranslator;

namespace QtTranslations {

// Loads qtbase_zh_CN from `folder` (Qt's own translations folder when empty) into
// `translator` and installs it on the application, with the texts it lacks (once). Returns
// false, saying nothing, when the file is missing or unreadable.
bool install(QCoreApplication &app, QTranslator &translator, const QString &folder = QString());

} // namespace QtTranslations
