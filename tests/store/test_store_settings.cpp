// [Store]'s settings: what is refused and why; the schema on a real database.
#include "store/StoreSchema.h"
#include "store/StoreSettings.h"
#include "tests/store/StoreTestKit.h"

#include <gtest/gtest.h>

namespace {

// A row pairs a connection string with its verdict. Node, role and interval are the same for each
// row, so the string alone decides the result.
struct UrlCase {
    const char* url;
    bool refused;
    const char* says; // a word of the reason
};

class StoreUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(StoreUrl, PasswordsAndBrokenStringsAreRefusedWithTheirReason) {
    const UrlCase c = GetParam();
    const StoreSettings s = StoreSettings::fromValues(QString::fromUtf8(c.url), "node-a", "", "");
    const QString problem = s.problem();
    // An empty problem means the settings are accepted. The check after this one makes sure that a
    // refusal came for the expected cause and not for some other fault in the string.
    EXPECT_EQ(!problem.isEmpty(), c.refused) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QLatin1String(c.says))) << problem.toStdString();
}

// A password is looked for in all three places a string can carry one: a key, the user part of a
// URL and a query parameter. The last two rows fail to parse at all, one for an open quote and one
// for an unknown key. URLs cannot be test names, so the row's index serves.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoreUrl,
    ::testing::Values(
        UrlCase{"host=db.example port=5432 dbname=votes user=quorvel sslmode=verify-full", false,
                ""},
        UrlCase{"postgresql://quorvel@db.example:5432/votes?sslmode=verify-full", false, ""},
        UrlCase{"host=db password=secret dbname=votes", true, "password file"},
        UrlCase{"postgresql://quorvel:secret@db/votes", true, "PGPASSFILE"},
        UrlCase{"postgresql://quorvel@db/votes?password=secret", true, "~/.pgpass"},
        UrlCase{"host=db dbname='unterminated", true, "no connection string"},
        UrlCase{"host=db nosuchkey=1", true, "no connection string"}),
    [](const ::testing::TestParamInfo<UrlCase>& info) { return std::to_string(info.index); });

TEST(StoreSettings, DefaultsAndRoles) {
    // With no connection string the store is simply off, which is not a problem to report.
    const StoreSettings plain = StoreSettings::fromValues("", "", "", "");
    EXPECT_FALSE(plain.enabled());
    EXPECT_TRUE(plain.problem().isEmpty());
    EXPECT_EQ(plain.warnSeconds, 30);
    EXPECT_EQ(plain.role, StoreSettings::Role::Control);
    EXPECT_FALSE(plain.nodeName().isEmpty()); // the host name

    const StoreSettings intake = StoreSettings::fromValues("host=db", " n1 ", "Intake", "5");
    EXPECT_EQ(intake.role, StoreSettings::Role::Intake);
    EXPECT_EQ(intake.nodeName(), "n1");
    EXPECT_EQ(intake.warnSeconds, 5);
    // Zero and a non-number fall back to the same 30 seconds as an empty value and are not
    // refused.
    EXPECT_EQ(StoreSettings::fromValues("host=db", "n1", "", "0").warnSeconds, 30);
    EXPECT_EQ(StoreSettings::fromValues("host=db", "n1", "", "x").warnSeconds, 30);

    // Spaces around a name are trimmed, as " n1 " shows above, but one inside it is refused, and
    // so is a name of 65 characters.
    EXPECT_FALSE(StoreSettings::fromValues("host=db", "two words", "", "").problem().isEmpty());
    EXPECT_FALSE(
        StoreSettings::fromValues("host=db", QString(65, u'n'), "", "").problem().isEmpty());
}

// One cluster goes through three stages in order, each starting from what the stage before it left
// in the database.
TEST(StoreSchema, CreatedOnceUpgradedInPlaceAndANewerOneIsLeftAlone) {
    PgCluster cluster;
    QUORVEL_START_CLUSTER(cluster);
    {
        Pg::Connection c(cluster.url());
        ASSERT_TRUE(c.ok()) << c.errorString().toStdString();
        const StoreSchema::Outcome first = StoreSchema::prepare(c);
        ASSERT_TRUE(first.ok) << first.error.toStdString();
        const StoreSchema::Outcome again = StoreSchema::prepare(c);
        ASSERT_TRUE(again.ok) << again.error.toStdString();
    }
    // Joining all rows shows a second insert as well: had the repeated prepare() added a row, this
    // would read "2,2".
    EXPECT_EQ(cluster.value("SELECT string_agg(version::text, ',') FROM quorvel_schema"), "2");
    EXPECT_EQ(cluster.value("SELECT count(*) FROM quorvel_counts"), "0");

    // A database of the first version, with a node in it, is upgraded in place.
    ASSERT_TRUE(
        cluster.adminSql("INSERT INTO quorvel_nodes (node, shipped_lines) VALUES ('a', 7)"));
    // Takes away what version 2 added and sets the number back, leaving the node's row to be
    // carried over.
    ASSERT_TRUE(cluster.adminSql("DROP TABLE quorvel_checkpoints; ALTER TABLE quorvel_nodes DROP "
                                 "COLUMN verifier_key; UPDATE quorvel_schema SET version = 1"));
    {
        Pg::Connection c(cluster.url());
        const StoreSchema::Outcome upgraded = StoreSchema::prepare(c);
        ASSERT_TRUE(upgraded.ok) << upgraded.error.toStdString();
    }
    EXPECT_EQ(cluster.value("SELECT version FROM quorvel_schema"), "2");
    // Naming verifier_key proves the column is back, and the 7 proves the old row survived with no
    // key filled in.
    EXPECT_EQ(cluster.value("SELECT shipped_lines FROM quorvel_nodes WHERE node = 'a' AND "
                            "verifier_key IS NULL"),
              "7");
    EXPECT_EQ(cluster.value("SELECT count(*) FROM quorvel_checkpoints"), "0");

    // A later program's database: refused, with its version, and nothing written.
    ASSERT_TRUE(cluster.adminSql("UPDATE quorvel_schema SET version = 7"));
    // The view is dropped before prepare() runs, so that any attempt to create the schema would
    // show by bringing it back.
    ASSERT_TRUE(cluster.adminSql("DROP VIEW quorvel_counts"));
    Pg::Connection c(cluster.url());
    const StoreSchema::Outcome newer = StoreSchema::prepare(c);
    EXPECT_FALSE(newer.ok);
    EXPECT_EQ(newer.newerVersion, 7);
    EXPECT_TRUE(newer.error.contains("version 7")) << newer.error.toStdString();
    EXPECT_EQ(cluster.value("SELECT version FROM quorvel_schema"), "7");
    // to_regclass gives NULL for a missing relation where a plain query would fail, so "t" means
    // the view was not created again.
    EXPECT_EQ(cluster.value("SELECT to_regclass('quorvel_counts') IS NULL"), "t");
}

} // namespace
