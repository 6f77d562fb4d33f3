/*
 * Converts a date counted in seconds since 1970 to whole milliseconds and formats it in local
 * time; a non-finite value gives an empty string.
 */
#include "app/tray/access/DeviceDateText.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace kestrune {

std::string deviceDateText(DeviceDate date) {
    double seconds = date.time_since_epoch().count();
    // Rounding a NaN or an infinity to an integer has no defined result.
    if (!std::isfinite(seconds)) return {};
    QDateTime local = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0))).toLocalTime();
    return QLocale::system().toString(local, QLocale::ShortFormat).toStdString();
}

}  // namespace kestrune
