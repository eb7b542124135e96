/*
 * Puts RAII and Qt types around libpq: a Connection opens a session, and each statement hands back
 * a Result that frees its PGresult when it goes. Statements pass through exec(), which also keeps
 * the last error; run() narrows that to a bool, and copyIn() uses it to open a COPY before
 * streaming the data. Calls block until the server has answered, except takeNotifications(), which
 * takes only what has already arrived.
 */
#include "store/Pg.h"

#include <vector>

namespace Pg {

// A COPY ready for its data counts as success too, so copyIn() can start through exec(). An empty
// Result reports PGRES_FATAL_ERROR and is therefore not ok.
bool Result::ok() const {
    const ExecStatusType s = status();
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_COPY_IN;
}

// SQL NULL comes out as an empty array, so a caller that must tell the two apart asks isNull()
// first.
QByteArray Result::bytes(int row, int column) const {
    return QByteArray(PQgetvalue(m_r.get(), row, column), PQgetlength(m_r.get(), row, column));
}

QByteArray Result::sqlState() const {
    const char* state = m_r ? PQresultErrorField(m_r.get(), PG_DIAG_SQLSTATE) : nullptr;
    return state ? QByteArray(state) : QByteArray();
}

QString Result::errorString() const {
    return m_r ? QString::fromUtf8(PQresultErrorMessage(m_r.get())).trimmed()
               : QStringLiteral("no result");
}

Connection::Connection(const QString& url, const char* applicationName) {
    // The url comes last, so what it says overrides these defaults.
    const QByteArray dbname = url.toUtf8();
    const char* keywords[] = {
        "connect_timeout",  "tcp_user_timeout",          "keepalives_idle", "keepalives_interval",
        "keepalives_count", "fallback_application_name", "dbname",          nullptr};
    // A peer that falls silent on an idle connection is noticed after about 10 + 2 * 5 = 20
    // seconds; tcp_user_timeout is in milliseconds, the others in seconds.
    const char* values[] = {"5",    "10000", "10", "5", "2", applicationName, dbname.constData(),
                            nullptr};
    // The 1 lets libpq expand dbname as a whole connection string or URI.
    m_c.reset(PQconnectdbParams(keywords, values, 1));
    if (ok()) {
        // Our texts are UTF-8; the server's own messages in the form it writes them.
        PQsetClientEncoding(m_c.get(), "UTF8");
    }
}

QString Connection::errorString() const {
    return m_c ? QString::fromUtf8(PQerrorMessage(m_c.get())).trimmed()
               : QStringLiteral("out of memory");
}

bool Connection::passwordRefused() const {
    if (!m_c) {
        return false;
    }
    if (PQconnectionNeedsPassword(m_c.get())) {
        return true;
    }
    // SQLSTATE 28P01 is not handed out for a failed connection; its message names it.
    const QByteArray message = PQerrorMessage(m_c.get());
    return message.contains("password authentication failed") ||
           message.contains("no password supplied");
}

Result Connection::exec(const char* sql, const QList<Param>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths;
    values.reserve(size_t(params.size()));
    lengths.reserve(size_t(params.size()));
    for (const Param& p : params) {
        // A null pointer is libpq's SQL NULL; an empty array still points at a terminated string
        // and stays an empty text. The pointers reach into params, which outlives the call.
        values.push_back(p ? p->constData() : nullptr);
        lengths.push_back(p ? int(p->size()) : 0);
    }
    // No types are given, so the server infers them from the statement; values and results both
    // travel as text, which is why a boolean reads as "t".
    Result r(PQexecParams(m_c.get(), sql, int(params.size()), nullptr, values.data(),
                          lengths.data(), nullptr, 0));
    m_lastError = r.ok() ? QString() : r.errorString();
    return r;
}

bool Connection::run(const char* sql, const QList<Param>& params) {
    return exec(sql, params).ok();
}

bool Connection::copyIn(const char* sql, const QByteArray& data) {
    Result start = exec(sql);
    if (start.status() != PGRES_COPY_IN) {
        if (m_lastError.isEmpty()) {
            m_lastError = start.errorString();
        }
        return false;
    }
    if (PQputCopyData(m_c.get(), data.constData(), int(data.size())) != 1 ||
        PQputCopyEnd(m_c.get(), nullptr) != 1) {
        m_lastError = errorString();
        return false;
    }
    bool ok = true;
    // The server judges the rows only after the copy's end, so a bad row shows up here. Reading on
    // until null also frees the connection for its next statement.
    while (PGresult* raw = PQgetResult(m_c.get())) {
        Result end(raw);
        if (!end.ok()) {
            ok = false;
            m_lastError = end.errorString();
        }
    }
    return ok;
}

bool Connection::takeNotifications(int* count) {
    *count = 0;
    if (!m_c || PQconsumeInput(m_c.get()) == 0) {
        return false;
    }
    // Each notification is allocated by libpq and belongs to the caller.
    while (PGnotify* n = PQnotifies(m_c.get())) {
        ++*count;
        PQfreemem(n);
    }
    return PQstatus(m_c.get()) == CONNECTION_OK;
}

// Goes over the field once, so a backslash it adds is not escaped again: a field holding \N
// becomes \\N and stays text instead of turning into NULL. Separators and line ends between fields
// are the caller's to add.
void appendCopyField(QByteArray& out, QByteArrayView field) {
    for (const char c : field) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
}

} // namespace Pg
