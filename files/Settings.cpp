/*
 * Turns a key descriptor into one read or write of Quorvel.ini, converting its UTF-8 names and
 * default on the way. The overloads differ only in where the section or the default comes from.
 */
#include "files/Settings.h"

#include "files/CoderSettings.h"
#include "files/INIFuncs.h"
#include "files/ProgramFolder.h"

namespace Settings {

QString filePath() {
    // configFile() creates the config folder when it is missing, so even a read can create it.
    return ProgramFolder::configFile(QStringLiteral("Quorvel.ini"));
}

QString read(const SettingKey& key) {
    return read(key, QString::fromUtf8(key.defaultValue));
}

QString read(const SettingKey& key, const QString& defaultValue) {
    return ReadIni(filePath(), QString::fromUtf8(key.section), QString::fromUtf8(key.key),
                   defaultValue);
}

void write(const SettingKey& key, const QString& value) {
    WriteIni(filePath(), QString::fromUtf8(key.section), QString::fromUtf8(key.key), value);
}

QString readIn(const QString& section, const SettingKey& key) {
    return ReadIni(filePath(), section, QString::fromUtf8(key.key),
                   QString::fromUtf8(key.defaultValue));
}

void writeIn(const QString& section, const SettingKey& key, const QString& value) {
    WriteIni(filePath(), section, QString::fromUtf8(key.key), value);
}

CoderSettings coder() {
    CoderSettings settings;
    settings.delivered = read(Delivered);
    settings.suspended = read(Suspended);
    settings.deleted = read(Deleted);
    settings.longId = read(LongID);
    // Exactly "1" switches this on; other values, such as "true" or " 1", leave it off.
    settings.toLatin = read(ToLatin) == u"1";
    return settings;
}

} // namespace Settings
