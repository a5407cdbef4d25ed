#include "common/ui/error_guard.h"

#include "common/ui/message_boxes.h"
#include "session/db_error.h"

QString currentExceptionText()
{
    try {
        throw;
    } catch (const DbError &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

void showCurrentException(QWidget *parent)
{
    const QString text = currentExceptionText();
    // The box runs its own event loop; nothing may escape from here.
    try {
        applicationErrorBox(parent, text);
    } catch (...) {
    }
}
