/*
 * Loads, creates and checks key files, and hands back problems as a Failure with a kind, a path
 * and a detail. Both readers go through readKeyFile, which decides whether a file may be read at
 * all before its bytes reach a parser. loadOrCreate generates a key only when nothing stands at
 * the key's path; it stores the signing key first and the verifier key second, so a failure of the
 * second step still returns the key.
 */
#include "journal/RecordKey.h"

#include "journal/DurableFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace RecordKey {

namespace {

// Any one of these bits refuses a private key, write and execute included: mode 0640 leaves 0040
// under the mask.
constexpr mode_t GroupAndOthers = S_IRWXG | S_IRWXO;

QString systemReason() {
    return QString::fromLocal8Bit(strerror(errno));
}

// With neither missing nor failure set, bytes holds the whole file. After a short read it is only
// partly filled, so callers test failure first.
struct FileRead {
    QByteArray bytes;
    bool missing = false;
    std::optional<Failure> failure;
};

// The file's bytes, refusing what is not a small regular file; a private key also when others
// may reach it.
FileRead readKeyFile(const QString& path, bool privateKey) {
    FileRead read;
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes the open fail when the path itself is a symbolic link, which is reported as
    // Unreadable.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            read.missing = true;
        } else {
            read.failure = Failure{Failure::Kind::Unreadable, path, systemReason()};
        }
        return read;
    }
    struct stat st {};
    // The checks ask the open descriptor and not the path, so they hold for the very file read
    // below, even if the name passes to another file meanwhile.
    if (::fstat(fd, &st) != 0) {
        read.failure = Failure{Failure::Kind::Unreadable, path, systemReason()};
    } else if (!S_ISREG(st.st_mode) || st.st_size > MaxFileSize) {
        read.failure = Failure{Failure::Kind::Damaged, path, QString()};
    } else if (privateKey && (st.st_mode & GroupAndOthers) != 0) {
        read.failure = Failure{Failure::Kind::OthersCanRead, path,
                               QStringLiteral("mode %1").arg(st.st_mode & 0777, 4, 8, QChar(u'0'))};
    } else {
        read.bytes.resize(qsizetype(st.st_size));
        const ssize_t n = ::read(fd, read.bytes.data(), size_t(read.bytes.size()));
        // Fewer bytes than fstat announced are a failure, not a shorter key. An empty file passes
        // here and is left to the parser.
        if (n != ssize_t(read.bytes.size())) {
            read.failure = Failure{Failure::Kind::Unreadable, path,
                                   n < 0 ? systemReason() : QStringLiteral("short read")};
        }
    }
    ::close(fd);
    return read;
}

} // namespace

// For BadName the path holds the name asked for, not a file. NotWritten shows only the detail, so
// whoever builds that kind has to fill it.
QString Failure::text() const {
    switch (kind) {
    case Kind::BadName:
        return QStringLiteral("%1 cannot name a key (no spaces, \"+\" or slashes)").arg(path);
    case Kind::Unreadable:
        return QStringLiteral("%1 cannot be read: %2").arg(path, detail);
    case Kind::OthersCanRead:
        return QStringLiteral("%1 may be read by others (%2): refused; only its owner may read "
                              "it (chmod 600)")
            .arg(path, detail);
    case Kind::Damaged:
        return QStringLiteral("%1 is not a key of the right form: refused").arg(path);
    case Kind::NotWritten:
        return QStringLiteral("the key could not be stored: %1").arg(detail);
    case Kind::NoRandom:
        return QStringLiteral("no key can be generated for %1").arg(path);
    }
    return QString();
}

QString verifierFileName(const QString& keyName) {
    return keyName + VerifierSuffix;
}

QString defaultName(const QString& hostName) {
    QString name = QStringLiteral("quorvel-") + hostName;
    for (QChar& c : name) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c == u'+' || c == u'/' ||
            c == u'\\') {
            c = u'-';
        }
    }
    return name;
}

Loaded load(const QString& folder) {
    Loaded loaded;
    const QString path = QDir(folder).filePath(FileName);
    FileRead read = readKeyFile(path, true);
    if (read.failure) {
        loaded.failure = read.failure;
    } else if (read.missing) {
        loaded.failure = Failure{Failure::Kind::Unreadable, path, QStringLiteral("not there")};
    } else if (!(loaded.key = SigningKey::parse(read.bytes))) {
        loaded.failure = Failure{Failure::Kind::Damaged, path, QString()};
    }
    std::fill(read.bytes.begin(), read.bytes.end(), '\0');
    return loaded;
}

Loaded loadOrCreate(const QString& folder, const QString& keyName) {
    const QString path = QDir(folder).filePath(FileName);
    // exists() follows links and says no for one that points nowhere. The second test sends such a
    // link to load, which refuses it, instead of generating a new key in its place.
    if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
        return load(folder);
    }
    Loaded loaded;
    if (!NoteKey::isValidName(keyName)) {
        loaded.failure = Failure{Failure::Kind::BadName, keyName, QString()};
        return loaded;
    }
    auto key = SigningKey::generate(keyName);
    if (!QDir().mkpath(folder)) {
        loaded.failure = Failure{Failure::Kind::NotWritten, path,
                                 QStringLiteral("the folder %1 cannot be made").arg(folder)};
        return loaded;
    }
    if (!key) {
        loaded.failure = Failure{Failure::Kind::NoRandom, path, QString()};
        return loaded;
    }
    QByteArray text = key->text() + '\n';
    const auto failure = DurableFile::write(path, text, DurableFile::OwnerOnly);
    std::fill(text.begin(), text.end(), '\0');
    if (failure) {
        loaded.failure = Failure{Failure::Kind::NotWritten, path, *failure};
        return loaded;
    }
    // The signing key is on disk by now, so a failure here is returned beside the key. The next
    // call finds record.key and does not try the verifier key again.
    const auto verifierFailure = writeVerifierKey(folder, key->verifier());
    return Loaded{std::move(key), verifierFailure, true};
}

std::optional<Failure> writeVerifierKey(const QString& folder, const VerifierKey& key) {
    const QString path = QDir(folder).filePath(verifierFileName(key.name));
    if (const auto failure = DurableFile::write(path, key.text() + '\n', DurableFile::Readable)) {
        return Failure{Failure::Kind::NotWritten, path, *failure};
    }
    return std::nullopt;
}

ReadVerifier readVerifierKey(const QString& path) {
    ReadVerifier result;
    // The permission check is skipped because this key is meant to be readable by others; the
    // rules on links, file type and size still apply.
    const FileRead read = readKeyFile(path, false);
    if (read.failure) {
        result.failure = read.failure;
    } else if (read.missing) {
        result.failure = Failure{Failure::Kind::Unreadable, path, QStringLiteral("not there")};
    } else if (!(result.key = VerifierKey::parse(read.bytes))) {
        result.failure = Failure{Failure::Kind::Damaged, path, QString()};
    }
    return result;
}

} // namespace RecordKey
