#pragma once

#include <initializer_list>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QList>
#include <QString>

// A small owner of libpq's connection and results. Every statement goes with its values as
// parameters (PQexecParams), so nothing that came from outside ever becomes SQL.
namespace Pg {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};

class Result {
public:
    Result() = default;
    explicit Result(PGresult* r) : m_r(r) {}

    bool ok() const;
    ExecStatusType status() const { return m_r ? PQresultStatus(m_r.get()) : PGRES_FATAL_ERROR; }
    int rows() const { return m_r ? PQntuples(m_r.get()) : 0; }
    bool isNull(int row, int column) const { return PQgetisnull(m_r.get(), row, column) != 0; }
    QByteArray bytes(int row, int column) const;
    QString text(int row, int column) const { return QString::fromUtf8(bytes(row, column)); }
    qint64 number(int row, int column) const { return bytes(row, column).toLongLong(); }
    // The SQLSTATE of a failed statement ("40001"), empty when there is none.
    QByteArray sqlState() const;
    QString errorString() const;

private:
    std::unique_ptr<PGresult, ResultFree> m_r;
};

// A parameter: text in UTF-8, or SQL NULL.
using Param = std::optional<QByteArray>;

class Connection {
public:
    Connection() = default;
    // Connects at once (blocking) by a connection string or URI, as libpq reads it (sslmode
    // and the password file included); see ok() and errorString(). Gives up on a silent host
    // after a few seconds unless the string says otherwise.
    explicit Connection(const QString& url, const char* applicationName = "quorvel");

    bool ok() const { return m_c && PQstatus(m_c.get()) == CONNECTION_OK; }
    PGconn* get() const { return m_c.get(); }
    QString errorString() const;
    // The server asked for a password and refused the one given (or none was to be had).
    bool passwordRefused() const;

    Result exec(const char* sql, const QList<Param>& params = {});
    // A statement whose failure only matters as false, with errorString().
    bool run(const char* sql, const QList<Param>& params = {});

    // COPY ... FROM STDIN with the data given, in COPY's text form; false with errorString().
    bool copyIn(const char* sql, const QByteArray& data);

    // Notices of LISTEN that arrived, consumed; the socket to wait on.
    int socket() const { return m_c ? PQsocket(m_c.get()) : -1; }
    // Reads what the server sent and counts the notifications it held; false when the
    // connection is lost.
    bool takeNotifications(int* count);

    QString lastError() const { return m_lastError; }

private:
    std::unique_ptr<PGconn, ConnFree> m_c;
    QString m_lastError;
};

// Text for COPY's text format: backslash, TAB, CR and LF escaped.
void appendCopyField(QByteArray& out, QByteArrayView field);

} // namespace Pg
