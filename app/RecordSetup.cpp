/*
 * Gathers what the signed record needs: the origin, the checkpoint pace and the key, which is
 * loaded or created in the folder of the settings file. A failure in the key step does not end
 * load(); its text travels back beside the settings, and refusal() can wrap that text for display.
 */
#include "app/RecordSetup.h"

#include "files/Settings.h"
#include "journal/RecordKey.h"

#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QHostInfo>

namespace RecordSetup {

namespace {

// A checkpoint at least this often and at most this seldom, whatever the file says.
constexpr int FewestSeconds = 1;
constexpr int MostSeconds = 3600;

} // namespace

Loaded load() {
    Loaded loaded;
    const QString host = QHostInfo::localHostName();
    QString origin = Settings::read(Settings::RecordOrigin).trimmed();
    loaded.settings.record.origin = origin.isEmpty() ? QStringLiteral("quorvel/") + host : origin;
    bool isNumber = false;
    const int seconds =
        Settings::read(Settings::RecordCheckpointSeconds).trimmed().toInt(&isNumber);
    // Text that is not a number gives 10, while a number out of range is pulled to the nearer
    // bound: 0 becomes 1 and 5000 becomes 3600.
    loaded.settings.record.checkpointSeconds =
        isNumber ? std::clamp(seconds, FewestSeconds, MostSeconds) : 10;

    const QString folder = QFileInfo(Settings::filePath()).absolutePath();
    QString keyName = Settings::read(Settings::RecordKeyName).trimmed();
    if (keyName.isEmpty()) {
        keyName = RecordKey::defaultName(host);
    }
    RecordKey::Loaded key = RecordKey::loadOrCreate(folder, keyName);
    if (key.failure) {
        loaded.failure = key.failure->text();
    }
    if (key.key) {
        // The path needs the key's name, so it is built before the key is moved away.
        loaded.settings.verifierKeyPath =
            QDir(folder).filePath(RecordKey::verifierFileName(key.key->name));
        loaded.key = std::move(key.key);
    }
    return loaded;
}

QString refusal(const QString& failure) {
    return QStringLiteral("Ключ записи не принят: %1. Голосование идет, но контрольные точки "
                          "журнала не подписываются (%2).")
        .arg(failure, QStringLiteral("record.key"));
}

} // namespace RecordSetup
