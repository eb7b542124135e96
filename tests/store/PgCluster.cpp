/*
 * Brings up a private PostgreSQL server for a test and drives it through child processes and
 * libpq. The first start() runs initialise(), which makes the folder, the password file and the
 * data directory; startServer() then launches postgres, waits for a ping and creates the role and
 * database if they cannot be reached. Starts after stop() or kill() reuse the same folder and
 * port, so the data survives. Failures leave their reason in m_error, which can also be set on the
 * way to a successful start, so read it only after a call has failed.
 */
#include "tests/store/PgCluster.h"

#include "store/Pg.h"
#include "tests/common/FreePort.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <grp.h>
#include <pwd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Used both in the password file and in CREATE ROLE, so the two stay equal. It is placed there
// unescaped and must hold no quote, colon or backslash.
constexpr const char* UserPassword = "Vote-secret-1";
constexpr const char* AdminPassword = "Admin-secret-1";
constexpr const char* ServerUser = "quorvel-test";

QString findBin() {
    // Debian keeps each major version's programs apart; the newest one installed is taken.
    QDir lib(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = lib.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, since as text "9" would come before "16" in descending order. Names
    // that are not numbers count as 0 and go last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = lib.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/postgres"))) {
            return bin;
        }
    }
    return {};
}

// Whether a process of the group still runs (a zombie does not).
bool groupAlive(qint64 group) {
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& pid : pids) {
        bool isNumber = false;
        pid.toLongLong(&isNumber);
        if (!isNumber) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        // A process may end between the listing and this open; it is then simply passed over.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        // pid (comm) state ppid pgrp ...: the name may hold spaces, so read after the last ')'.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // For "812 (postgres) S 1 812 ..." the fields are S, 1, 812: state, parent, group.
        // Counting a zombie as alive would hold up stop() and kill() until their deadline.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z") {
            return true;
        }
    }
    return false;
}

} // namespace

QString PgCluster::missing() {
    return findBin().isEmpty() ? QStringLiteral("PostgreSQL's server programs (initdb, postgres) "
                                                "are not installed (Debian: postgresql)")
                               : QString();
}

PgCluster::PgCluster(QString parentFolder)
    : m_bin(findBin()), m_parentFolder(std::move(parentFolder)) {}

PgCluster::~PgCluster() {
    // The server must be gone before its folder is removed, or it would still be writing there.
    stop();
    // An empty path means the current directory to QDir, so without this check an object that was
    // never started would delete the folder the test runs in.
    if (!m_dir.isEmpty()) {
        QDir(m_dir).removeRecursively();
    }
}

// Useful only after start(), as the port is 0 until then. The strings go in with one arg() call,
// so a percent sign in the path is not taken for a placeholder. The path is not quoted, so the
// parent folder's name must hold no spaces.
QString PgCluster::url() const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile=%4")
        .arg(m_port)
        .arg(QLatin1String(Database), QLatin1String(User), passFile());
}

QString PgCluster::adminUrl(const QString& database) const {
    return QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 passfile=%4")
        .arg(m_port)
        .arg(database, QLatin1String(Admin), passFile());
}

bool PgCluster::initialise() {
    if (m_bin.isEmpty()) {
        m_error = missing();
        return false;
    }
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam(ServerUser);
        if (user == nullptr) {
            // Another test may make it at the same moment: whoever loses finds it made.
            QProcess::execute(QStringLiteral("useradd"),
                              {QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                               QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                               QString::fromLatin1(ServerUser)});
            // The lookup decides, not the exit code of useradd, so it does not matter which
            // process created the user.
            user = ::getpwnam(ServerUser);
        }
        if (user == nullptr) {
            user = ::getpwnam("nobody");
        }
        if (user == nullptr) {
            m_error = QStringLiteral("no unprivileged user to run PostgreSQL as");
            return false;
        }
        // Copied at once, because getpwnam() returns a pointer to static storage that a later call
        // may overwrite.
        m_uid = user->pw_uid;
        m_gid = user->pw_gid;
    } else {
        m_uid = ::geteuid();
        m_gid = ::getegid();
    }
    // Under /tmp itself: the test's own temporary folder is its owner's alone.
    QByteArray templ = QFile::encodeName(m_parentFolder) + "/quorvel-pg-XXXXXX";
    // mkdtemp() replaces the X characters in the buffer itself and makes the folder with mode
    // 0700, which is why it is opened to 0755 below for the server's user.
    if (::mkdtemp(templ.data()) == nullptr) {
        m_error = QStringLiteral("mkdtemp failed");
        return false;
    }
    // From here on the destructor removes the folder, even if a later step fails.
    m_dir = QString::fromLocal8Bit(templ);
    const QString data = m_dir + QStringLiteral("/data");
    QDir().mkpath(data);
    QDir().mkpath(m_dir + QStringLiteral("/socket"));
    const QString pwfile = m_dir + QStringLiteral("/pw");
    {
        // The inner block closes the file, so the password is on disk before initdb reads it.
        QFile f(pwfile);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(AdminPassword) + '\n');
    }
    // The top folder and the password file for clients stay with the test's user; the server's
    // user gets just what it must read or write. Without root this changes nothing, as the ids are
    // the caller's own.
    for (const QString& path : {data, m_dir + QStringLiteral("/socket"), pwfile}) {
        if (::chown(QFile::encodeName(path).constData(), m_uid, m_gid) != 0) {
            m_error = QStringLiteral("chown failed");
            return false;
        }
    }
    ::chmod(QFile::encodeName(m_dir).constData(), 0755);
    ::chmod(QFile::encodeName(data).constData(), 0700);
    {
        QFile f(passFile());
        f.open(QIODevice::WriteOnly);
        // libpq ignores a password file that its group or others can access. The mode is set
        // before the passwords are written.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        // Each line is host:port:database:user:password. The port is a wildcard because none has
        // been chosen yet.
        f.write(QByteArray("127.0.0.1:*:*:") + User + ':' + UserPassword + '\n' +
                "127.0.0.1:*:*:" + Admin + ':' + AdminPassword + '\n');
    }
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), data, QStringLiteral("-U"), QLatin1String(Admin),
                  QStringLiteral("--pwfile=") + pwfile, QStringLiteral("--auth-host=scram-sha-256"),
                  QStringLiteral("--auth-local=trust"), QStringLiteral("-E"),
                  QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")},
                 true)) {
        return false;
    }
    QFile::remove(pwfile);
    // Set only after initdb has succeeded; it keeps later starts from making a new, empty cluster.
    m_initialised = true;
    return true;
}

bool PgCluster::runTool(const QString& tool, const QStringList& args, bool asServerUser) {
    QProcess p;
    // Merged, so that the tool's error messages are part of the text read into m_error.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets pg_dump and pg_restore find the password without a prompt.
    env.insert(QStringLiteral("PGPASSFILE"), passFile());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    if (asServerUser) {
        const uid_t uid = m_uid;
        const gid_t gid = m_gid;
        // Runs in the child between fork and exec. Groups go first and the user id last, because
        // after setuid() the process may no longer change the others. The ids are captured by
        // value, so the child does not touch this object.
        p.setChildProcessModifier([uid, gid] {
            if (::getuid() == 0) {
                (void)!::setgroups(0, nullptr);
                (void)!::setgid(gid);
                (void)!::setuid(uid);
            }
        });
        // The test's current folder may be closed to the server's user; this one is not.
        p.setWorkingDirectory(m_dir);
    }
    p.start(m_bin + u'/' + tool, args);
    // waitForFinished() is false both on a timeout of two minutes and when the program could not
    // be started.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = tool + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAll());
        return false;
    }
    return true;
}

bool PgCluster::start() {
    if (running()) {
        return true;
    }
    if (!m_initialised && !initialise()) {
        return false;
    }
    // A server that came up but never answered a ping (seen once on a loaded machine) gets one
    // more start.
    return startServer() || startServer();
}

bool PgCluster::startServer() {
    // Chosen once and kept, so connection strings handed out earlier still work after a restart.
    if (m_port == 0) {
        m_port = freeLoopbackPort();
    }
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    // A file needs no reader, whereas a full pipe would block the server; appending keeps the log
    // of an earlier attempt.
    m_server->setStandardOutputFile(m_dir + QStringLiteral("/server.log"), QIODevice::Append);
    const uid_t uid = m_uid;
    const gid_t gid = m_gid;
    // A session of its own, so that kill() reaches every process of the server at once.
    m_server->setChildProcessModifier([uid, gid] {
        ::setsid();
        if (::getuid() == 0) {
            (void)!::setgroups(0, nullptr);
            (void)!::setgid(gid);
            (void)!::setuid(uid);
        }
    });
    m_server->setWorkingDirectory(m_dir);
    m_server->start(m_bin + QStringLiteral("/postgres"),
                    {QStringLiteral("-D"), m_dir + QStringLiteral("/data"), QStringLiteral("-p"),
                     QString::number(m_port), QStringLiteral("-c"),
                     QStringLiteral("listen_addresses=127.0.0.1"), QStringLiteral("-c"),
                     QStringLiteral("unix_socket_directories=") + m_dir + QStringLiteral("/socket"),
                     QStringLiteral("-c"), QStringLiteral("fsync=on"), QStringLiteral("-c"),
                     QStringLiteral("max_connections=40")});
    if (!m_server->waitForStarted(10000)) {
        m_error = QStringLiteral("postgres did not start: ") + m_server->errorString();
        return false;
    }
    // Kept apart from QProcess, which forgets the id when the process ends. After setsid() it is
    // also the group's id, which groupAlive() and kill() rely on.
    m_serverPid = m_server->processId();
    if (!waitReady(30000)) {
        QFile log(m_dir + QStringLiteral("/server.log"));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("postgres did not become ready (last ping %1): ").arg(m_lastPing) +
                  QString::fromUtf8(log.readAll());
        // Clears the failed server away, so that the second attempt in start() finds the port and
        // data directory free.
        kill();
        return false;
    }
    // The program's role and database, once: the role owns its database and nothing else.
    if (value(QStringLiteral("SELECT 1")).isNull()) {
        if (!adminSql(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'")
                          .arg(QLatin1String(User), QLatin1String(UserPassword)),
                      QStringLiteral("postgres")) ||
            !adminSql(QStringLiteral("CREATE DATABASE %1 OWNER %2")
                          .arg(QLatin1String(Database), QLatin1String(User)),
                      QStringLiteral("postgres"))) {
            return false;
        }
    }
    return true;
}

bool PgCluster::waitReady(int ms) {
    const QDeadlineTimer deadline(ms);
    const QByteArray info = adminUrl().toUtf8();
    while (!deadline.hasExpired()) {
        // PQping() needs no valid login, so it works before the program's role exists. The last
        // answer is kept for the error message.
        m_lastPing = PQping(info.constData());
        if (m_lastPing == PQPING_OK) {
            return true;
        }
        if (m_server->state() == QProcess::NotRunning) {
            return false;
        }
        QThread::msleep(50);
    }
    return false;
}

bool PgCluster::running() const {
    return m_server && m_server->state() != QProcess::NotRunning;
}

// SIGINT makes postgres end its client sessions and shut down without waiting for them to leave.
void PgCluster::stop() {
    if (!running()) {
        return;
    }
    ::kill(pid_t(m_serverPid), SIGINT);
    if (!m_server->waitForFinished(60000)) {
        kill();
        return;
    }
    // The postmaster has ended, but other processes of its group may still be going; the wait lets
    // them finish before the folder is removed or the server restarted.
    const QDeadlineTimer deadline(30000);
    while (groupAlive(m_serverPid) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    m_server.reset();
}

void PgCluster::kill() {
    // Before the first start the id is 0, and kill() with 0 would signal the test's own process
    // group.
    if (!m_server) {
        return;
    }
    ::kill(-pid_t(m_serverPid), SIGKILL);
    m_server->waitForFinished(30000);
    // SIGKILL reaches the whole group, but only the postmaster can be waited for through QProcess.
    // The data directory stays, so the next start() goes through crash recovery.
    const QDeadlineTimer deadline(30000);
    while (groupAlive(m_serverPid) && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    m_server.reset();
}

// Give one statement per call: PQexec() runs several as one transaction, and CREATE DATABASE and
// DROP DATABASE are refused inside one.
bool PgCluster::adminSql(const QString& sql, const QString& database) {
    Pg::Connection c(adminUrl(database));
    if (!c.ok()) {
        m_error = c.errorString();
        return false;
    }
    // The test's own fixed statements: no values from outside.
    Pg::Result r(PQexec(c.get(), sql.toUtf8().constData()));
    if (!r.ok()) {
        m_error = r.errorString();
        return false;
    }
    return true;
}

QString PgCluster::value(const QString& sql) {
    Pg::Connection c(url());
    if (!c.ok()) {
        m_error = c.errorString();
        return {};
    }
    const QByteArray text = sql.toUtf8();
    const Pg::Result r = c.exec(text.constData());
    if (!r.ok() || r.rows() < 1) {
        m_error = r.errorString();
        return {};
    }
    // SQL NULL becomes an empty string that is not null, so a null result means a failure or no
    // rows. NULL and empty text look the same to the caller.
    return r.isNull(0, 0) ? QStringLiteral("") : r.text(0, 0);
}

// Runs as the test's user, so the file may lie in a folder closed to the server's user. The custom
// format (-Fc) is one that pg_restore can read.
bool PgCluster::dump(const QString& file) {
    return runTool(QStringLiteral("pg_dump"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(m_port), QStringLiteral("-U"), QLatin1String(Admin),
                    QStringLiteral("-Fc"), QStringLiteral("-f"), file, QLatin1String(Database)},
                   false);
}

// The steps run in order and stop at the first failure, which may leave the database missing or
// partly filled. The first two connect to postgres, as a database in use by the session itself
// cannot be dropped; FORCE ends other sessions. With --no-owner and --role, restored objects
// belong to User rather than Admin.
bool PgCluster::restore(const QString& file) {
    return adminSql(QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(QLatin1String(Database)),
                    QStringLiteral("postgres")) &&
           adminSql(QStringLiteral("CREATE DATABASE %1 OWNER %2")
                        .arg(QLatin1String(Database), QLatin1String(User)),
                    QStringLiteral("postgres")) &&
           runTool(QStringLiteral("pg_restore"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(m_port), QStringLiteral("-U"), QLatin1String(Admin),
                    QStringLiteral("-d"), QLatin1String(Database), QStringLiteral("--no-owner"),
                    QStringLiteral("--role=") + QLatin1String(User), file},
                   false);
}
