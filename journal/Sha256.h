/*
 * Wraps one running hash state: the constructor opens it, each add extends the same message and
 * result closes it, so the order of the pieces matters but not where they are cut.
 */
#pragma once

#include <array>
#include <QByteArrayView>
#include <sodium.h>

// SHA-256 by libsodium, fed piece by piece without copying the pieces together.
class Sha256 {
public:
    static constexpr size_t Size = crypto_hash_sha256_BYTES;
    using Digest = std::array<quint8, Size>;

    Sha256() { crypto_hash_sha256_init(&m_state); }

    void add(quint8 byte) { crypto_hash_sha256_update(&m_state, &byte, 1); }
    void add(QByteArrayView bytes) {
        crypto_hash_sha256_update(&m_state, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  size_t(bytes.size()));
    }
    void add(const Digest& digest) { crypto_hash_sha256_update(&m_state, digest.data(), Size); }

    // Finalizes the state in place, so it is called once per object, with no add after it.
    Digest result() {
        Digest digest{};
        crypto_hash_sha256_final(&m_state, digest.data());
        return digest;
    }

private:
    crypto_hash_sha256_state m_state;
};
