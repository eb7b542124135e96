#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// 128-bit digests of keys, each with a value, in one flat table probed in a line: a look-up
// in a table of millions costs one cache miss where a chained hash costs two or three. The
// digests are hashes already, so their low half places them. Digests are never removed.
struct KeyDigest {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    bool operator==(const KeyDigest&) const = default;
};

template <typename Value> class DigestTable {
public:
    using Digest = KeyDigest;

    // The value of the digest, added with Value{} when it was not there; `added` tells which.
    Value& insert(Digest digest, bool* added = nullptr) {
        if ((m_size + 1) * 4 > m_slots.size() * 3) {
            grow(m_slots.size() < 16 ? 16 : m_slots.size() * 2);
        }
        digest = stored(digest);
        Slot* slot = find(m_slots, digest);
        const bool isNew = slot->digest == Digest{};
        if (isNew) {
            slot->digest = digest;
            ++m_size;
        }
        if (added != nullptr) {
            *added = isNew;
        }
        return slot->value;
    }
    const Value* find(Digest digest) const {
        if (m_slots.empty()) {
            return nullptr;
        }
        const Slot* slot = find(m_slots, stored(digest));
        return slot->digest == Digest{} ? nullptr : &slot->value;
    }
    bool contains(Digest digest) const { return find(digest) != nullptr; }
    // Asks for the slot where the digest's look-up starts, ahead of the look-up: in a table
    // larger than the caches each look-up waits on memory, and a few asked for ahead overlap.
    // Inlined where it is called: GCC takes a function that only prefetches for one without
    // effect, and drops the calls to it.
    [[gnu::always_inline]] void prefetch(Digest digest) const {
#if defined(__GNUC__) || defined(__clang__)
        if (!m_slots.empty()) {
            const Slot* slot = &m_slots[std::size_t(stored(digest).low) & (m_slots.size() - 1)];
            __builtin_prefetch(slot);
            __builtin_prefetch(reinterpret_cast<const char*>(slot) + sizeof(Slot) - 1);
        }
#else
        (void)digest;
#endif
    }

    // Room for this many digests without growing on the way.
    void reserve(std::size_t count) {
        std::size_t wanted = 16;
        while (wanted * 3 < count * 4) {
            wanted *= 2;
        }
        if (wanted > m_slots.size()) {
            grow(wanted);
        }
    }
    void clear() {
        m_slots.clear();
        m_size = 0;
    }
    std::size_t size() const {
        return m_size;
    }

private:
    struct Slot {
        Digest digest;
        // A table of digests alone keeps its slots at the digest's 16 bytes.
        [[no_unique_address]] Value value{};
    };

    // The all-zero digest marks an empty slot: a real one is stored as another value of the
    // same chance.
    static Digest stored(Digest digest) {
        if (digest == Digest{}) {
            digest.high = 1;
        }
        return digest;
    }
    template <typename Table> static auto* find(Table& table, Digest digest) {
        const std::size_t mask = table.size() - 1;
        for (std::size_t i = std::size_t(digest.low) & mask;; i = (i + 1) & mask) {
            if (table[i].digest == digest || table[i].digest == Digest{}) {
                return &table[i];
            }
        }
    }
    void grow(std::size_t slotCount) {
        std::vector<Slot> old(slotCount);
        std::swap(old, m_slots);
        for (Slot& slot : old) {
            if (!(slot.digest == Digest{})) {
                *find(m_slots, slot.digest) = std::move(slot);
            }
        }
    }

    std::vector<Slot> m_slots;
    std::size_t m_size = 0;
};
