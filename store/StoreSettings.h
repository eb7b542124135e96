#pragma once

#include <QString>

// Where a node ships its journal and counts the shared voting: [Store] of Quorvel.ini, or the
// receiver's options. Without a Url the node is alone, as without [Store].
struct StoreSettings {
    enum class Role { Control, Intake };
    static constexpr int DefaultWarnSeconds = 30;

    // A libpq connection string or URI, without a password (that comes from the password file).
    QString url;
    // This node's name in the shared voting; empty: the host name.
    QString node;
    Role role = Role::Control;
    // Seconds without shipping before the status line warns in red.
    int warnSeconds = DefaultWarnSeconds;

    bool enabled() const { return !url.trimmed().isEmpty(); }
    // The node's name as it goes into the database.
    QString nodeName() const;

    // Read from the settings' texts; a Role or WarnSeconds that says nothing usable keeps the
    // default.
    static StoreSettings fromValues(const QString& url, const QString& node, const QString& role,
                                    const QString& warnSeconds);
    static QString roleName(Role role);

    // Why the settings cannot be used, or empty: a Url that is no connection string, one that
    // holds a password, a node name too long or with control characters.
    QString problem() const;
};
