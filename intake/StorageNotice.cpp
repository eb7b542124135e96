/*
 * Grades how full a memory is and words the notice for a grade that the caller passes in.
 */
#include "intake/StorageNotice.h"

namespace StorageNotice {

Level levelOf(int used, int total) {
    // Tested first, so that 0 of 0 is not reported as full.
    if (total <= 0 || used < 0) {
        return Level::Normal;
    }
    if (used >= total) {
        return Level::Full;
    }
    // Multiplying avoids the rounding of a division, and qint64 keeps the products from
    // overflowing: 18 of 20 gives 1800 against 1800, almost full; 17 of 20 gives 1700, normal.
    return qint64(used) * 100 >= qint64(total) * AlmostFullPercent ? Level::AlmostFull
                                                                   : Level::Normal;
}

QString text(Level level, const QString& device, const QString& memory, int used, int total) {
    switch (level) {
    case Level::Normal:
        break;
    case Level::AlmostFull:
        return QStringLiteral("Память %1 телефона %2 почти заполнена: %3 из %4; она читается "
                              "первой.")
            .arg(memory, device)
            .arg(used)
            .arg(total);
    case Level::Full:
        return QStringLiteral("Память %1 телефона %2 заполнена: %3 из %4. Новые сообщения сеть "
                              "придерживает и присылает снова, пока память не освободится.")
            .arg(memory, device)
            .arg(used)
            .arg(total);
    }
    return {};
}

} // namespace StorageNotice
