/*
 * Turns the settings' texts into a StoreSettings and judges whether a node can use them.
 * fromValues never reports an error: it trims, falls back to defaults and leaves the Url and node
 * name to problem(), which has to be asked before connecting.
 */
#include "store/StoreSettings.h"

#include <libpq-fe.h>
#include <QSysInfo>

namespace {

// Longer node names would only make every line of the database longer.
constexpr int MostNodeCharacters = 64;

} // namespace

QString StoreSettings::nodeName() const {
    const QString name = node.trimmed();
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

StoreSettings StoreSettings::fromValues(const QString& url, const QString& node,
                                        const QString& role, const QString& warnSeconds) {
    StoreSettings s;
    s.url = url.trimmed();
    s.node = node.trimmed();
    // Only "intake", in any letter case, gives Intake; an empty or misspelt role gives Control.
    s.role = role.trimmed().compare(QStringLiteral("intake"), Qt::CaseInsensitive) == 0
                 ? Role::Intake
                 : Role::Control;
    bool ok = false;
    const int seconds = warnSeconds.trimmed().toInt(&ok);
    // The whole text must be a number from 1 to 86400: "45" is taken, while "0" and "45 s" keep
    // the default of 30.
    if (ok && seconds >= 1 && seconds <= 86400) {
        s.warnSeconds = seconds;
    }
    return s;
}

QString StoreSettings::roleName(Role role) {
    return role == Role::Intake ? QStringLiteral("intake") : QStringLiteral("control");
}

QString StoreSettings::problem() const {
    if (!enabled()) {
        return {};
    }
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.trimmed().toUtf8().constData(), &error);
    if (options == nullptr) {
        QString why = error ? QString::fromUtf8(error).trimmed() : QStringLiteral("out of memory");
        PQfreemem(error);
        return QStringLiteral("[Store] Url is no connection string: ") + why;
    }
    bool password = false;
    // libpq parses key=value strings and URIs into the same list, ended by a null keyword, so a
    // password is found in either form. An empty one counts as none.
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
        if (qstrcmp(o->keyword, "password") == 0 && o->val != nullptr && o->val[0] != '\0') {
            password = true;
        }
    }
    PQconninfoFree(options);
    if (password) {
        return QStringLiteral("[Store] Url holds a password: it is refused; keep the password in "
                              "the password file (~/.pgpass, or the file PGPASSFILE names)");
    }
    // Checks the effective name, so a host name used as the fallback must meet the same rules.
    const QString name = nodeName();
    if (name.isEmpty() || name.size() > MostNodeCharacters) {
        return QStringLiteral("[Store] Node must be 1 to %1 characters").arg(MostNodeCharacters);
    }
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c.isSpace()) {
            return QStringLiteral("[Store] Node holds a space or a control character");
        }
    }
    return {};
}
