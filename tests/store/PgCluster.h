#pragma once

#include <memory>
#include <QProcess>
#include <QString>
#include <QStringList>

// A real PostgreSQL cluster for one test: initdb on a fresh folder, postgres on a free loopback
// port, password authentication on TCP (scram-sha-256) with the passwords in a password file.
// PostgreSQL refuses to run as root, so as root the cluster runs as an unprivileged user (made
// once as the system user quorvel-test, or nobody when that cannot be made); otherwise as the
// user running the test. Stopped by its process id when the object goes.
class PgCluster {
public:
    static constexpr const char* Database = "quorvel";
    static constexpr const char* User = "quorvel";
    static constexpr const char* Admin = "quorvel_admin";

    // The cluster's folder is made in parentFolder (world-writable, as /tmp is: the server's
    // user must reach it); a benchmark may put the database on another file system than the
    // journals it ships.
    explicit PgCluster(QString parentFolder = QStringLiteral("/tmp"));
    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

    // Why the cluster cannot be had on this machine (no PostgreSQL binaries), for GTEST_SKIP.
    static QString missing();

    // initdb (the first time) and the server started; false with error().
    bool start();
    // A fast shutdown (SIGINT to the postmaster), waited for.
    void stop();
    // SIGKILL to the postmaster and every process of it, as a crash of the machine's database.
    void kill();
    bool running() const;
    QString error() const { return m_error; }

    quint16 port() const { return m_port; }
    // The password file for User and Admin on this cluster (mode 0600).
    QString passFile() const { return m_dir + QStringLiteral("/pgpass"); }
    // A connection string for the program's role (passfile set, no password in it).
    QString url() const;
    QString adminUrl(const QString& database = QStringLiteral("postgres")) const;

    // Runs SQL as the administrator on the program's database; false with error().
    bool adminSql(const QString& sql, const QString& database = QString::fromLatin1(Database));
    // The first column of the first row of a query as the program's role, or a null string.
    QString value(const QString& sql);

    // pg_dump of the program's database into a file, and the database replaced by such a dump.
    bool dump(const QString& file);
    bool restore(const QString& file);

private:
    bool initialise();
    bool startServer();
    bool waitReady(int ms);
    bool runTool(const QString& tool, const QStringList& args, bool asServerUser);

    QString m_bin;
    QString m_parentFolder;
    QString m_dir;
    quint16 m_port = 0;
    qint64 m_serverPid = 0;
    uint m_uid = 0;
    uint m_gid = 0;
    bool m_initialised = false;
    int m_lastPing = 0;
    std::unique_ptr<QProcess> m_server;
    QString m_error;
};
