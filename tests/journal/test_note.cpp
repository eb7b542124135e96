// Keys, signed notes and checkpoints against published values (the note format's own example,
// RFC 8032's Ed25519 vectors), and damaged input of every kind refused with its reason.
#include "journal/Checkpoint.h"
#include "journal/NoteKey.h"
#include "journal/SignedNote.h"

#include <gtest/gtest.h>

namespace {

// The example of the signed-note format's documentation.
const QByteArray ExampleSigningKey =
    "PRIVATE+KEY+PeterNeumann+c74f20a3+AYEKFALVFGyNhPJEMzD1QIDr+Y7hfZx09iUvxdXHKDFz";
const QByteArray ExampleVerifierKey =
    "PeterNeumann+c74f20a3+ARpc2QcUPDhMQegwxbzhKqiBfsVkmqq/LDE4izWy10TW";
const QByteArray ExampleText = "If you think cryptography is the answer to your problem,\n"
                               "then you don't know what your problem is.\n";
const QByteArray ExampleSignature =
    "\xE2\x80\x94 PeterNeumann x08go/ZJkuBS9UG/SffcvIAQxVBtiFupLLr8p"
    "AcElZInNIuGUgYN1FFYC2pZSNXgKvqfqdngotpRZb6KE6RyyBwJnAM=\n";

struct Rfc8032Case {
    const char* name;
    QByteArray seed;
    QByteArray publicKey;
    QByteArray message;
    QByteArray signature;
};
const QList<Rfc8032Case> Rfc8032{
    {"Test1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
     "f9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"Test2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0"
     "f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

// Decodes hex into a fixed-size array, so 64 digits give 32 bytes. The copy runs to the end of the
// decoded bytes, so hexText must not decode to more than Array holds; with less, the tail stays
// zero because out starts zeroed.
template <typename Array> Array bytes(const QByteArray& hexText) {
    const QByteArray raw = QByteArray::fromHex(hexText);
    Array out{};
    std::copy(raw.cbegin(), raw.cend(), out.begin());
    return out;
}

TEST(NoteKey, ExampleKeysAndSignature) {
    const auto signer = SigningKey::parse(ExampleSigningKey);
    ASSERT_TRUE(signer);
    EXPECT_EQ(signer->text(), ExampleSigningKey);
    EXPECT_EQ(signer->verifier().text(), ExampleVerifierKey);
    const auto verifier = VerifierKey::parse(ExampleVerifierKey + "\n");
    ASSERT_TRUE(verifier);
    EXPECT_EQ(verifier->hash, 0xc74f20a3u);
    // Ed25519 is deterministic: the same key signs the same text the same way.
    EXPECT_EQ(Note::sign(ExampleText, *signer), ExampleText + "\n" + ExampleSignature);
    const Note::Parsed parsed = Note::parse(ExampleText + "\n" + ExampleSignature);
    ASSERT_TRUE(parsed.note);
    EXPECT_EQ(parsed.note->text, ExampleText);
    EXPECT_EQ(Note::verify(*parsed.note, *verifier), Note::Check::Verified);
}

TEST(NoteKey, Rfc8032Vectors) {
    for (const Rfc8032Case& c : Rfc8032) {
        // The vectors have a seed but no name, so one is made up here. It has no effect on the
        // expected signature, which covers the message alone.
        const auto key = SigningKey::fromSeed(QStringLiteral("rfc8032"),
                                              bytes<std::array<quint8, NoteKey::SeedSize>>(c.seed));
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->publicKey, bytes<NoteKey::PublicKey>(c.publicKey)) << c.name;
        // The note is put together by hand because neither message could go through Note::sign:
        // one is empty and the other is the single byte 0x72, the letter r, with no line end.
        const SignedNote note{QByteArray::fromHex(c.message),
                              {{key->name, key->hash, QByteArray::fromHex(c.signature)}}};
        EXPECT_EQ(Note::verify(note, key->verifier()), Note::Check::Verified) << c.name;
        SignedNote other = note;
        // For the second vector "r" becomes "rx" while the name and hash still match the key, so
        // the answer is BadSignature and not NotSignedByKey.
        other.text += 'x';
        EXPECT_EQ(Note::verify(other, key->verifier()), Note::Check::BadSignature) << c.name;
    }
}

TEST(NoteKey, VerifierKeyManglingsAreRefused) {
    // Every part of the key text and every single changed character, as a damaged file has.
    for (qsizetype i = 0; i < ExampleVerifierKey.size(); ++i) {
        // j is one past the last character of the piece, so it runs up to size() itself. The pair
        // 0 and size() is the whole key, the one piece that must parse, and is left out.
        for (qsizetype j = i + 1; j <= ExampleVerifierKey.size(); ++j) {
            if (i != 0 || j != ExampleVerifierKey.size()) {
                EXPECT_FALSE(VerifierKey::parse(ExampleVerifierKey.mid(i, j - i))) << i << "," << j;
            }
        }
        QByteArray changed = ExampleVerifierKey;
        // The first P becomes Q, for instance. That is still a valid name with a well-formed hash
        // and key after it, so it is refused only if the hash is checked against the name as well
        // as the key.
        changed[i] = char(changed[i] + 1);
        EXPECT_FALSE(VerifierKey::parse(changed)) << changed.constData();
    }
    EXPECT_FALSE(SigningKey::parse(ExampleVerifierKey));
    EXPECT_FALSE(VerifierKey::parse(ExampleSigningKey));
}

TEST(NoteKey, Names) {
    for (const char* good : {"quorvel-studio1", "quorvel-студия.local", "a"}) {
        EXPECT_TRUE(NoteKey::isValidName(QString::fromUtf8(good))) << good;
    }
    // A space would end the name early in a signature line, and a plus would end it early in a key
    // text, so neither can be part of a name.
    for (const char* bad : {"", "two words", "a+b", "a/b", "tab\there", "new\nline"}) {
        EXPECT_FALSE(NoteKey::isValidName(QString::fromUtf8(bad))) << bad;
    }
    EXPECT_FALSE(SigningKey::generate(QStringLiteral("no good")));
}

class DamagedNote : public testing::TestWithParam<std::pair<const char*, Note::Error>> {};

TEST_P(DamagedNote, RefusedWithItsReason) {
    const auto& [text, error] = GetParam();
    // QByteArray(text) stops at the first zero byte, so a case holding one would be tested cut
    // short.
    const Note::Parsed parsed = Note::parse(QByteArray(text));
    EXPECT_FALSE(parsed.note);
    EXPECT_EQ(parsed.error, error);
    EXPECT_FALSE(Note::describe(error).isEmpty());
}

const char* const GoodSignature = "\xE2\x80\x94 k AAAAAAA=\n";

// A signature line is an em dash (the bytes E2 80 94), a space, the key's name, a space and
// base64, closed by a line end. The base64 starts with the key's four-byte hash: AAAAAAA= decodes
// to five bytes and passes, while AAAA gives three, too few. Test names count from zero, so the
// case that lacks just its last line end is Case3, and a case put in the middle renames those
// after it.
INSTANTIATE_TEST_SUITE_P(
    Note, DamagedNote,
    testing::Values(
        std::pair{"", Note::Error::NoSignatures}, std::pair{"text\n", Note::Error::NoSignatures},
        std::pair{"text\n\n", Note::Error::NoSignatures},
        std::pair{"text\n\n\xE2\x80\x94 k AAAAAAA=", Note::Error::BadSignatureLine},
        std::pair{"text\n\n- k AAAAAAA=\n", Note::Error::BadSignatureLine},
        std::pair{"text\n\n\xE2\x80\x94 kAAAAAAA=\n", Note::Error::BadSignatureLine},
        std::pair{"text\n\n\xE2\x80\x94 k AAAA AAA=\n", Note::Error::BadSignatureLine},
        std::pair{"text\n\n\xE2\x80\x94 a+b AAAAAAA=\n", Note::Error::BadSignatureName},
        std::pair{"text\n\n\xE2\x80\x94 k AAAA\n", Note::Error::BadSignatureBase64},
        std::pair{"text\n\n\xE2\x80\x94 k AA*AAAA=\n", Note::Error::BadSignatureBase64},
        std::pair{"te\x01xt\n\n\xE2\x80\x94 k AAAAAAA=\n", Note::Error::ControlCharacter},
        std::pair{"te\rxt\n\n\xE2\x80\x94 k AAAAAAA=\n", Note::Error::ControlCharacter},
        std::pair{"\xE2\x80\n\n\xE2\x80\x94 k AAAAAAA=\n", Note::Error::NotUtf8},
        std::pair{"text\n\n\xE2\x80\x94 k AAAAAAA=\nx\n", Note::Error::BadSignatureLine}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(Note, AnyChangedByteIsCaught) {
    const auto signer = SigningKey::parse(ExampleSigningKey);
    ASSERT_TRUE(signer);
    const QByteArray text =
        Checkpoint{QStringLiteral("quorvel/studio"), {12, TreeHash::empty()}}.text();
    const QByteArray note = *Note::sign(text, *signer);
    for (qsizetype i = 0; i < note.size(); ++i) {
        for (const quint8 flip : {0x01, 0x80}) {
            QByteArray changed = note;
            changed[i] = char(quint8(changed[i]) ^ flip);
            const Note::Parsed parsed = Note::parse(changed);
            // Two outcomes will do: the note is refused, or it parses and fails to verify.
            // Flipping the low bit of the 1 in the size 12 gives 02, which still reads as a note,
            // so there the signature has to catch it.
            if (parsed.note) {
                EXPECT_NE(Note::verify(*parsed.note, signer->verifier()), Note::Check::Verified)
                    << "byte " << i;
            }
        }
    }
    // These bytes hold no signature either, so the answer also shows that the size is judged
    // first.
    EXPECT_EQ(Note::parse(QByteArray(Note::MaxSize + 1, 'a')).error, Note::Error::TooLarge);
    // A text to sign must not be empty and must end with a line end, or sign returns nothing. The
    // tests that dereference its result directly depend on passing such a text.
    EXPECT_FALSE(Note::sign("no line end", *signer));
    EXPECT_FALSE(Note::sign("", *signer));
}

TEST(Note, OtherKeysSignaturesAreNotOurs) {
    const auto example = SigningKey::parse(ExampleSigningKey);
    const auto ours = SigningKey::generate(QStringLiteral("quorvel-studio"));
    ASSERT_TRUE(example && ours);
    const Note::Parsed parsed = Note::parse(*Note::sign(ExampleText, *example));
    ASSERT_TRUE(parsed.note);
    EXPECT_EQ(Note::verify(*parsed.note, ours->verifier()), Note::Check::NotSignedByKey);
    // The same name with another key is told by its hash.
    const auto sameName = SigningKey::generate(QStringLiteral("PeterNeumann"));
    EXPECT_EQ(Note::verify(*parsed.note, sameName->verifier()), Note::Check::NotSignedByKey);
    // A second signature line by another key does not stop ours from verifying.
    QByteArray twice = *Note::sign(ExampleText, *ours);
    // A signature covers the text and not the other signature lines, so one made earlier for the
    // same text can be added as it stands.
    twice += ExampleSignature;
    const Note::Parsed both = Note::parse(twice);
    ASSERT_TRUE(both.note);
    EXPECT_EQ(both.note->signatures.size(), 2);
    EXPECT_EQ(Note::verify(*both.note, ours->verifier()), Note::Check::Verified);
    EXPECT_EQ(Note::verify(*both.note, example->verifier()), Note::Check::Verified);
}

TEST(Checkpoint, TextAndParse) {
    const TreeState state{
        8, *TreeHash::fromHex("5dc9da79a70659a9ad559cb701ded9a2ab9d823aad2f4960cfe370eff4604328")};
    const Checkpoint checkpoint{QStringLiteral("quorvel/studio"), state};
    // The lines are the origin, the size in decimal and the root in base64: its first bytes 5d c9
    // da become Xcna, and 32 bytes make 44 characters with one = at the end.
    EXPECT_EQ(checkpoint.text(),
              "quorvel/studio\n8\nXcnaeacGWamtVZy3Ad7ZoqudgjqtL0lgz+Nw7/RgQyg=\n");
    const ParsedCheckpoint parsed = Checkpoint::parse(checkpoint.text());
    ASSERT_TRUE(parsed.checkpoint);
    EXPECT_EQ(parsed.checkpoint->origin, checkpoint.origin);
    EXPECT_EQ(parsed.checkpoint->tree, state);
}

class DamagedCheckpoint : public testing::TestWithParam<std::pair<const char*, Checkpoint::Error>> {
};

TEST_P(DamagedCheckpoint, RefusedWithItsReason) {
    const auto& [text, error] = GetParam();
    const ParsedCheckpoint parsed = Checkpoint::parse(QByteArray(text));
    EXPECT_FALSE(parsed.checkpoint);
    EXPECT_EQ(parsed.error, error);
}

// This is a macro and not a constant because the cases join it to the string literals around it at
// compile time.
#define ROOT "XcnaeacGWamtVZy3Ad7ZoqudgjqtL0lgz+Nw7/RgQyg="
// One size has one spelling: 08 and +8 are refused though they mean 8. A fourth line is refused,
// and so is a third without its line end. The long run of nines is past 18446744073709551615, the
// largest 64-bit number, and must fail instead of wrapping round. The last two roots are one too
// short and one with an = too many.
INSTANTIATE_TEST_SUITE_P(
    Checkpoint, DamagedCheckpoint,
    testing::Values(std::pair{"o\n8\n" ROOT, Checkpoint::Error::NotThreeLines},
                    std::pair{"o\n8\n" ROOT "\nextension\n", Checkpoint::Error::NotThreeLines},
                    std::pair{"o\n8\n", Checkpoint::Error::NotThreeLines},
                    std::pair{"\n8\n" ROOT "\n", Checkpoint::Error::BadOrigin},
                    std::pair{" o\n8\n" ROOT "\n", Checkpoint::Error::BadOrigin},
                    std::pair{"o\n08\n" ROOT "\n", Checkpoint::Error::BadSize},
                    std::pair{"o\n-8\n" ROOT "\n", Checkpoint::Error::BadSize},
                    std::pair{"o\n+8\n" ROOT "\n", Checkpoint::Error::BadSize},
                    std::pair{"o\n\n" ROOT "\n", Checkpoint::Error::BadSize},
                    std::pair{"o\n99999999999999999999\n" ROOT "\n", Checkpoint::Error::BadSize},
                    std::pair{"o\n8\nXcnaeac\n", Checkpoint::Error::BadRoot},
                    std::pair{"o\n8\n" ROOT "=\n", Checkpoint::Error::BadRoot}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });
#undef ROOT

} // namespace
