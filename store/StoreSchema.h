#pragma once

#include "store/Pg.h"

#include <QString>

// The tables of a shared voting, created and upgraded by the program; their version is in
// quorvel_schema(version). A database of a newer version than this program knows is refused and
// never written to.
namespace StoreSchema {

inline constexpr int Version = 2;

struct Outcome {
    bool ok = false;
    // The database's version when it is newer than Version; 0 otherwise.
    int newerVersion = 0;
    QString error;
};

// Creates the tables in an empty database, upgrades an older version, checks a current one.
Outcome prepare(Pg::Connection& connection);

} // namespace StoreSchema
