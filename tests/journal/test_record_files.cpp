// The record's key file and the checkpoint folder, on a real file system.
#include "journal/Checkpoint.h"
#include "journal/CheckpointStore.h"
#include "journal/RecordKey.h"
#include "journal/SignedNote.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sys/stat.h>

namespace {

// Serves as the name in new keys and, with the verifier suffix added, as the file name of the
// public half, so expected paths and texts are built from it.
const QString KeyName = QStringLiteral("quorvel-studio");

// A failed stat gives 0, so a missing file fails the mode comparisons below. The mask drops the
// file type and keeps the nine permission bits.
unsigned modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A failed ASSERT_TRUE leaves this helper but not the calling test. Truncating a file that exists
// keeps its permissions, so a caller that needs a certain mode sets it afterwards.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The folder must end up with two files, the key and its verifier; the Hidden filter makes a
// leftover dot file count too.
TEST(RecordKey, CreatedOnceForItsOwnerAndReadBack) {
    const QTemporaryDir dir;
    const RecordKey::Loaded created = RecordKey::loadOrCreate(dir.path(), KeyName);
    ASSERT_TRUE(created.key);
    EXPECT_FALSE(created.failure);
    EXPECT_TRUE(created.created);
    const QString keyFile = dir.filePath(RecordKey::FileName);
    EXPECT_EQ(modeOf(keyFile), 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // The second call asks for another name, yet the key already in the folder is returned
    // unchanged and nothing is created.
    const RecordKey::Loaded again = RecordKey::loadOrCreate(dir.path(), QStringLiteral("other"));
    ASSERT_TRUE(again.key);
    EXPECT_FALSE(again.created);
    EXPECT_EQ(again.key->text(), created.key->text());

    const RecordKey::ReadVerifier verifier =
        RecordKey::readVerifierKey(dir.filePath(KeyName + RecordKey::VerifierSuffix));
    ASSERT_TRUE(verifier.key);
    EXPECT_EQ(verifier.key->text(), created.key->verifier().text());
    // The verifier's text is name+hash+key, the hash in hex; the hash comes from the private key,
    // which ties the two files together.
    EXPECT_TRUE(verifier.key->text().startsWith(
        (KeyName + u'+' + QString::fromLatin1(NoteKey::keyHashHex(created.key->hash)) + u'+')
            .toUtf8()));
}

// A key file that others may read, or that is not a key, is refused and left as it is.
TEST(RecordKey, RefusedFilesNameTheFile) {
    const QTemporaryDir dir;
    ASSERT_TRUE(RecordKey::loadOrCreate(dir.path(), KeyName).key);
    const QString keyFile = dir.filePath(RecordKey::FileName);
    // Taken from a key that loads, so the cases that reuse these bytes can fail through their mode
    // alone.
    const QByteArray good = [&] {
        QFile f(keyFile);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    struct Case {
        const char* name;
        QByteArray bytes;
        unsigned mode;
        RecordKey::Failure::Kind kind;
    };
    QByteArray flipped = good;
    // Swapping to B when the character is A, and to A otherwise, changes it whatever it was and
    // keeps the length.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';
    // The mode cases carry good bytes and the damaged ones carry mode 0600, so each has one cause
    // for refusal. Mode 0620 gives the group no read bit, but is still reported as OthersCanRead.
    const QList<Case> cases{
        {"GroupReadable", good, 0640, RecordKey::Failure::Kind::OthersCanRead},
        {"WorldReadable", good, 0644, RecordKey::Failure::Kind::OthersCanRead},
        {"GroupWritable", good, 0620, RecordKey::Failure::Kind::OthersCanRead},
        {"Empty", "", 0600, RecordKey::Failure::Kind::Damaged},
        {"Garbage", "not a key\n", 0600, RecordKey::Failure::Kind::Damaged},
        {"VerifierKeyInstead", "quorvel-studio+00000000+AQ==\n", 0600,
         RecordKey::Failure::Kind::Damaged},
        {"SeedChanged", flipped, 0600, RecordKey::Failure::Kind::Damaged},
        {"TooLarge", QByteArray(RecordKey::MaxFileSize + 1, 'A'), 0600,
         RecordKey::Failure::Kind::Damaged},
    };
    for (const Case& c : cases) {
        writeFile(keyFile, c.bytes);
        // Needed in each round, because the rewritten file still has the mode of the case before.
        ASSERT_EQ(::chmod(QFile::encodeName(keyFile).constData(), c.mode), 0);
        const RecordKey::Loaded loaded = RecordKey::loadOrCreate(dir.path(), KeyName);
        EXPECT_FALSE(loaded.key) << c.name;
        ASSERT_TRUE(loaded.failure) << c.name;
        EXPECT_EQ(loaded.failure->kind, c.kind) << c.name;
        EXPECT_EQ(loaded.failure->path, keyFile) << c.name;
        EXPECT_TRUE(loaded.failure->text().contains(keyFile)) << c.name;
        QFile f(keyFile);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.bytes) << c.name << ": the refused file was changed";
    }
    // Uses a folder without a key, since a key already present is returned whatever name is asked
    // for.
    const RecordKey::Loaded badName =
        RecordKey::loadOrCreate(dir.filePath(QStringLiteral("new")), QStringLiteral("a b"));
    ASSERT_TRUE(badName.failure);
    EXPECT_EQ(badName.failure->kind, RecordKey::Failure::Kind::BadName);
    const RecordKey::ReadVerifier missing =
        RecordKey::readVerifierKey(dir.filePath(QStringLiteral("none.vkey")));
    ASSERT_TRUE(missing.failure);
    EXPECT_EQ(missing.failure->kind, RecordKey::Failure::Kind::Unreadable);
}

TEST(CheckpointStore, NamedBySizeListedInOrder) {
    const QTemporaryDir dir;
    const QString folder = dir.filePath(CheckpointStore::FolderName);
    EXPECT_FALSE(CheckpointStore::list(folder).folderExists);
    const auto key = SigningKey::generate(KeyName);
    ASSERT_TRUE(key);
    // Written out of order, from 0 up to the largest number that fits twelve digits, so the sorted
    // listing below can't come from the order of writing.
    for (const qint64 size : {qint64(120), qint64(7), qint64(999999999999), qint64(0)}) {
        const TreeState state{size, TreeHash::leaf(QByteArray::number(size))};
        ASSERT_FALSE(CheckpointStore::writeCheckpoint(state, QStringLiteral("quorvel/studio"), *key,
                                                      folder));
    }
    // Begins like the checkpoint of size 5, but the text after .note must keep it out of the
    // listing, as must the unrelated notes.txt.
    writeFile(folder + QStringLiteral("/000000000005.note.tmp-abcdef"), "partial");
    writeFile(folder + QStringLiteral("/notes.txt"), "other");
    const CheckpointStore::Listing listing = CheckpointStore::list(folder);
    EXPECT_TRUE(listing.folderExists);
    QList<qint64> sizes;
    for (const CheckpointStore::Entry& entry : listing.entries) {
        sizes.append(entry.size);
    }
    EXPECT_EQ(sizes, (QList<qint64>{0, 7, 120, 999999999999}));
    EXPECT_EQ(QFileInfo(listing.entries[1].path).fileName(), QStringLiteral("000000000007.note"));
    // A checkpoint is readable by everyone, unlike the key file with its 0600.
    EXPECT_EQ(modeOf(listing.entries[1].path), 0644u);

    // Entry 2 is size 120 in sorted order. It is taken through each layer in turn: the note's
    // form, its signature, then the checkpoint in its text.
    QFile file(listing.entries[2].path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Note::Parsed note = Note::parse(file.readAll());
    ASSERT_TRUE(note.note);
    EXPECT_EQ(Note::verify(*note.note, key->verifier()), Note::Check::Verified);
    const ParsedCheckpoint checkpoint = Checkpoint::parse(note.note->text);
    ASSERT_TRUE(checkpoint.checkpoint);
    EXPECT_EQ(checkpoint.checkpoint->tree, (TreeState{120, TreeHash::leaf("120")}));

    // A returned value means failure here: an origin with a line break is refused.
    EXPECT_TRUE(CheckpointStore::writeCheckpoint({}, QStringLiteral("two\nlines"), *key, folder));
    // Eleven digits are one too few, and eleven digits with an x have the right length but are no
    // number.
    EXPECT_FALSE(CheckpointStore::sizeOf(QStringLiteral("00000000001.note")));
    EXPECT_FALSE(CheckpointStore::sizeOf(QStringLiteral("00000000001x.note")));
}

} // namespace
