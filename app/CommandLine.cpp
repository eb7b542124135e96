/*
 * Decides from the arguments alone whether the program prints something and ends or goes on to
 * open its window. The arguments are read from left to right, and the first one that is the
 * program's own option or a mistake settles the outcome. Options meant for the toolkit are stepped
 * over, together with their values. Text for both output streams and the exit status are handed
 * back to the caller, and nothing is printed here.
 */
#include "app/CommandLine.h"

#include "app/RecordSetup.h"
#include "app/VersionInfo.h"
#include "files/ProgramFolder.h"
#include "phone/UdevRule.h"

namespace CommandLine {
namespace {

// The toolkit's own options, which it takes from the command line itself; the ones that take
// a value take the next argument.
const QStringList ToolkitOptionsWithValue = {
    QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowtitle"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("display"),
    QStringLiteral("geometry"),
    QStringLiteral("title"),
    QStringLiteral("name"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("session"),
    QStringLiteral("qmljsdebugger"),
    QStringLiteral("fontengine"),
    QStringLiteral("icon"),
};
// These take no value, so the argument after one of them is examined as usual.
const QStringList ToolkitFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
    QStringLiteral("dograb"),  QStringLiteral("sync"),
};

const QString ShortUsage = QStringLiteral("Использование: quorvel [--help | --version | "
                                          "--record-key | --export \"ГОЛОСОВАНИЕ\" ПАПКА | "
                                          "--udev-rule УСТРОЙСТВО]\n");

// Leaves the normal output empty, so a script reading it gets nothing from a mistyped command.
Outcome usageError(const QString& why) {
    return {UsageError, {}, QStringLiteral("quorvel: ") + why + u'\n' + ShortUsage};
}

// The verifier key, made with the signing key when there is none yet.
Outcome recordKey() {
    // The key and the failure are independent: with no key the exit status is 1, but with a key
    // and a failure the key is still printed, the failure goes to the error text and the status
    // stays 0.
    const RecordSetup::Loaded record = RecordSetup::load();
    if (!record.key) {
        return {1, {}, QStringLiteral("quorvel: ") + record.failure.value_or(QString()) + u'\n'};
    }
    QString out = QString::fromUtf8(record.key->verifier().text()) + u'\n';
    out += QStringLiteral("Файл ключа проверки: %1\n").arg(record.settings.verifierKeyPath);
    return {0, out,
            record.failure ? QStringLiteral("quorvel: ") + *record.failure + u'\n' : QString()};
}

} // namespace

QString help() {
    // Both folders go in through a single arg call, so a percent sequence inside a path is not
    // taken for a placeholder.
    const ProgramFolder::Folders folders = ProgramFolder::folders();
    return QStringLiteral("Использование: quorvel [ПАРАМЕТР]\n"
                          "Quorvel — голосование по SMS: опрашивает GSM-модем на "
                          "последовательном порту и считает голоса.\n"
                          "\n"
                          "  -h, --help     показать эту справку и выйти\n"
                          "  -v, --version  показать версию и выйти\n"
                          "  --record-key   показать ключ проверки журнала (для аудитора) и "
                          "выйти\n"
                          "  --export \"ГОЛОСОВАНИЕ\" ПАПКА\n"
                          "                 записать результаты голосования в ПАПКУ и выйти\n"
                          "  --udev-rule УСТРОЙСТВО\n"
                          "                 показать правило udev, которое не даёт "
                          "ModemManager открывать модем\n"
                          "\n"
                          "Без параметров открывает главное окно.\n"
                          "Настройки: %1/Quorvel.ini\n"
                          "Голосования, журнал и протокол обмена: %2/\n")
        .arg(folders.config, folders.data);
}

// What follows a deciding option is not looked at: "--version extra" prints the version, while
// "extra --version" is a usage error with status 2. --export has no branch here and would end as
// an unknown option.
std::optional<Outcome> handle(const QStringList& args) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == u"--help" || arg == u"-h") {
            return Outcome{0, help(), {}};
        }
        if (arg == u"--udev-rule") {
            // The device is the next argument whatever it looks like, so only its absence is a
            // usage error; a device that yields no rule gives status 1 with the reason.
            if (i + 1 >= args.size()) {
                return usageError(QStringLiteral("--udev-rule: не указано устройство"));
            }
            const UdevRule::Result rule = UdevRule::forDevice(args[i + 1]);
            return rule.rule.isEmpty()
                       ? Outcome{1, {}, QStringLiteral("quorvel: ") + rule.why + u'\n'}
                       : Outcome{0, rule.rule, {}};
        }
        if (arg == u"--version" || arg == u"-v") {
            return Outcome{0, QStringLiteral("quorvel ") + VersionInfo::Version + u'\n', {}};
        }
        if (arg == u"--record-key") {
            return recordKey();
        }
        // An empty argument lands here too, as it does not begin with a dash.
        if (!arg.startsWith(u'-')) {
            return usageError(QStringLiteral("лишний аргумент «%1»").arg(arg));
        }
        // One or two dashes are accepted, and a value may be attached: "-platform=offscreen" and
        // "--platform offscreen" both give the name "platform".
        QString name = arg.mid(arg.startsWith(QStringLiteral("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(u'=');
        const bool inlineValue = equals >= 0;
        if (inlineValue) {
            name.truncate(equals);
        }
        if (ToolkitOptionsWithValue.contains(name)) {
            // Without "=" the value is the next argument and is skipped unread, even if it begins
            // with a dash. If there is none, the index passes the end and the loop simply stops.
            if (!inlineValue) {
                ++i;
            }
            continue;
        }
        if (ToolkitFlags.contains(name)) {
            continue;
        }
        return usageError(QStringLiteral("неизвестный параметр %1").arg(arg));
    }
    return std::nullopt;
}

} // namespace CommandLine
