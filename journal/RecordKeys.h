#pragma once

#include "journal/DigestTable.h"

#include <QHashFunctions>
#include <QString>

// The record keys (TakenMessage::recordKey) seen so far, kept as 128-bit digests: a journal of
// millions of messages is told apart without keeping every TPDU in memory. Two keys share a
// digest with a chance far below one in 10^20 for a billion messages.
class RecordKeys {
public:
    using Digest = KeyDigest;

    static Digest digest(const QString& key) {
        // Two independent seeds give two independent halves.
        static_assert(sizeof(size_t) == 8, "64-bit halves");
        return {qHash(QStringView(key), size_t(0x9E3779B97F4A7C15ULL)),
                qHash(QStringView(key), size_t(0xC2B2AE3D27D4EB4FULL))};
    }

    // True when the key was not there before.
    bool insert(const QString& key) { return insert(digest(key)); }
    bool insert(const Digest& d) {
        bool added = false;
        m_digests.insert(d, &added);
        return added;
    }
    // Inlined where it is called, as DigestTable::prefetch is.
    [[gnu::always_inline]] void prefetch(const Digest& d) const { m_digests.prefetch(d); }
    bool contains(const QString& key) const { return contains(digest(key)); }
    bool contains(const Digest& d) const { return m_digests.contains(d); }
    void clear() { m_digests.clear(); }
    void reserve(qsizetype keys) { m_digests.reserve(size_t(keys)); }
    qsizetype size() const { return qsizetype(m_digests.size()); }

private:
    struct Nothing {};
    DigestTable<Nothing> m_digests;
};
