#include "session/SignedRecord.h"

#include "journal/CheckpointStore.h"
#include "journal/TreeHash.h"

namespace {

// The characters of a root in base64 that the screen shows: enough to pin it in a photo.
constexpr int ShownRootCharacters = 8;

} // namespace

SignedRecord::SignedRecord(QString journalPath, QObject* parent)
    : QObject(parent), m_journalPath(std::move(journalPath)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (const auto failure = checkpointNow()) {
            emit failed(*failure);
        }
    });
}

SignedRecord::~SignedRecord() {
    if (m_building.valid()) {
        m_building.wait();
    }
}

void SignedRecord::start(const Settings& settings, std::optional<SigningKey> key) {
    m_settings = settings;
    m_key = std::move(key);
    const QString path = m_journalPath;
    m_building = std::async(std::launch::async, [path] {
        auto tree = std::make_unique<JournalTree>(path);
        tree->readMore();
        return tree;
    });
}

std::optional<VerifierKey> SignedRecord::verifierKey() const {
    return m_key ? std::optional<VerifierKey>(m_key->verifier()) : std::nullopt;
}

bool SignedRecord::readTree() {
    if (m_building.valid()) {
        m_tree = m_building.get();
    }
    if (!m_tree) {
        return false;
    }
    if (!m_tree->readMore()) {
        emit failed(m_tree->errorString());
        return false;
    }
    return true;
}

void SignedRecord::journalGrew() {
    if (!m_key) {
        return;
    }
    // The tree follows at the checkpoint; the build may still run meanwhile.
    if (!m_timer.isActive()) {
        m_timer.start(std::max(1, m_settings.checkpointSeconds) * 1000);
    }
}

std::optional<QString> SignedRecord::checkpointNow() {
    if (!m_key) {
        return std::nullopt;
    }
    if (!readTree()) {
        return m_tree ? m_tree->errorString() : QStringLiteral("журнал не прочитан");
    }
    return sign(m_tree->state());
}

std::optional<QString> SignedRecord::checkpointAt(const QByteArray& line) {
    if (!m_key) {
        return std::nullopt;
    }
    if (m_building.valid()) {
        m_tree = m_building.get();
    }
    if (!m_tree) {
        return QStringLiteral("журнал не прочитан");
    }
    // Lines another thread appends after the mark may be read with it: the state at the mark's
    // own leaf is the one signed.
    std::optional<TreeState> atMark;
    m_tree->setLeafSeen([&](const JournalTree::Leaf& leaf, const MerkleTree& tree) {
        if (leaf.bytes == line) {
            atMark = tree.state();
        }
    });
    const bool read = m_tree->readMore();
    m_tree->setLeafSeen({});
    if (!read) {
        return m_tree->errorString();
    }
    return sign(atMark.value_or(m_tree->state()));
}

std::optional<QString> SignedRecord::sign(const TreeState& state) {
    m_timer.stop();
    if (state.size == m_lastSize) {
        return std::nullopt;
    }
    if (auto failure = CheckpointStore::writeCheckpoint(
            state, m_settings.origin, *m_key, CheckpointStore::folderBeside(m_journalPath))) {
        return failure;
    }
    m_lastSize = state.size;
    m_lastRoot = TreeHash::toBase64(state.root);
    emit checkpointed(m_lastSize, QString::fromLatin1(m_lastRoot.left(ShownRootCharacters)));
    // A checkpoint of an earlier size than lines already read waits for the next round.
    if (m_tree && m_tree->size() > state.size) {
        journalGrew();
    }
    return std::nullopt;
}
