#include "store/StoreSchema.h"

namespace StoreSchema {

namespace {

// Version 1. Every journal line of every node, once, under its node and line number (the first
// line of a journal is 1), in the order the database took them (seq); the parsed fields that
// counting orders and filters by beside the line as it is. A line that is no UTF-8 text (another
// program's bytes in a journal) keeps its bytes in raw_bytes instead.
const char* const CreateVersion1[] = {
    R"(CREATE TABLE quorvel_nodes (
         node text PRIMARY KEY,
         role text NOT NULL DEFAULT 'intake' CHECK (role IN ('control', 'intake')),
         shipped_lines bigint NOT NULL DEFAULT 0,
         shipped_bytes bigint NOT NULL DEFAULT 0,
         journal_lines bigint NOT NULL DEFAULT 0,
         open_voting text,
         shipped_at timestamptz))",
    R"(CREATE TABLE quorvel_lines (
         seq bigint GENERATED ALWAYS AS IDENTITY UNIQUE,
         node text NOT NULL REFERENCES quorvel_nodes (node),
         line bigint NOT NULL,
         control boolean NOT NULL,
         kind char(1),
         voting text,
         identity text,
         raw text,
         raw_bytes bytea,
         PRIMARY KEY (node, line)))",
    // Bumped when a node finds the database behind what it shipped (restored from an older
    // dump): the counting nodes then count again from the start.
    R"(CREATE TABLE quorvel_state (
         only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),
         restored bigint NOT NULL DEFAULT 0))",
    "INSERT INTO quorvel_state DEFAULT VALUES",
    // The counts each counting node made, per voting and point; the view shows the latest.
    R"(CREATE TABLE quorvel_tallies (
         node text NOT NULL,
         voting text NOT NULL,
         point integer NOT NULL,
         answer text NOT NULL,
         votes bigint NOT NULL,
         through_seq bigint NOT NULL,
         PRIMARY KEY (node, voting, point)))",
    R"(CREATE VIEW quorvel_counts (voting, point, answer, votes) AS
         SELECT DISTINCT ON (voting, point) voting, point, answer, votes
         FROM quorvel_tallies
         ORDER BY voting, point, through_seq DESC, node)",
};

// Version 2. Each node's signed checkpoints as its checkpoint files hold them, under the size
// they sign, and its verifier key, so that an auditor's package of the shared voting can be
// made from the database alone.
const char* const UpgradeToVersion2[] = {
    "ALTER TABLE quorvel_nodes ADD COLUMN verifier_key text",
    R"(CREATE TABLE quorvel_checkpoints (
         node text NOT NULL REFERENCES quorvel_nodes (node),
         size bigint NOT NULL CHECK (size >= 0),
         note bytea NOT NULL,
         PRIMARY KEY (node, size)))",
};

} // namespace

Outcome prepare(Pg::Connection& c) {
    Outcome out;
    auto fail = [&](const QString& what) {
        out.error = what + QStringLiteral(": ") + c.lastError();
        c.run("ROLLBACK");
        return out;
    };
    if (!c.run("BEGIN")) {
        return fail(QStringLiteral("cannot begin"));
    }
    // Two nodes starting at once create the tables once.
    if (!c.run("SELECT pg_advisory_xact_lock(7462531)")) {
        return fail(QStringLiteral("cannot lock the schema"));
    }
    const Pg::Result exists = c.exec("SELECT to_regclass('quorvel_schema') IS NOT NULL");
    if (!exists.ok()) {
        return fail(QStringLiteral("cannot read the schema"));
    }
    int version = 0;
    if (exists.bytes(0, 0) == "t") {
        const Pg::Result v = c.exec("SELECT max(version) FROM quorvel_schema");
        if (!v.ok()) {
            return fail(QStringLiteral("cannot read quorvel_schema"));
        }
        version = v.isNull(0, 0) ? 0 : int(v.number(0, 0));
    } else if (!c.run("CREATE TABLE quorvel_schema (version integer NOT NULL)")) {
        return fail(QStringLiteral("cannot create quorvel_schema"));
    }
    if (version > Version) {
        c.run("ROLLBACK");
        out.newerVersion = version;
        out.error = QStringLiteral("the database's schema is version %1, newer than this "
                                   "program's %2: it is left as it is")
                        .arg(version)
                        .arg(Version);
        return out;
    }
    if (version < 1) {
        for (const char* statement : CreateVersion1) {
            if (!c.run(statement)) {
                return fail(QStringLiteral("cannot create the tables"));
            }
        }
    }
    if (version < 2) {
        for (const char* statement : UpgradeToVersion2) {
            if (!c.run(statement)) {
                return fail(QStringLiteral("cannot upgrade the tables to version 2"));
            }
        }
    }
    if (version < Version) {
        if (!c.run("DELETE FROM quorvel_schema") ||
            !c.run("INSERT INTO quorvel_schema (version) VALUES ($1::integer)",
                   {QByteArray::number(Version)})) {
            return fail(QStringLiteral("cannot record the schema's version"));
        }
    }
    if (!c.run("COMMIT")) {
        return fail(QStringLiteral("cannot commit the schema"));
    }
    out.ok = true;
    return out;
}

} // namespace StoreSchema
