// The SPE decoder on untrusted bytes: random well-formed records (every
// packet kind, in any order, with padding and packets of unknown kinds),
// followed by damage of every sort (random bytes, a record cut short,
// mutated copies of good records, bytes that are no packet), fed whole and
// in random pieces. Every record before the damage must come out exactly
// as written, and nothing may be read outside the bytes fed: each piece
// lies in a buffer of exactly its size, so that AddressSanitizer (make
// SANITIZE=1) reports any read past it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "spe_decoder.h"
#include "support/spe_stream.h"

namespace {

using corvo_lib::SpeRecord;
using corvo_lib::SpeStreamDecoder;
using spe_test::SpeStream;

// What a generated record must decode to, worked out from what was written
// (not from the decoder).
struct Expected {
    uint64_t pc = 0, va = 0, pa = 0, ts = 0, events = 0;
    uint32_t context = 0;
    uint16_t total = 0, issue = 0, translation = 0, source = 0;
    uint16_t present = 0;
    uint8_t op_class = 0, op_detail = 0, unknown = 0;
};

uint64_t canonical(uint64_t payload) {
    const uint64_t low = payload & ((1ULL << 56) - 1);
    return (payload >> 55) & 1 ? low | (0xFFULL << 56) : low;
}

bool matches(const SpeRecord& r, const Expected& e) {
    return r.present == e.present && (!(e.present & corvo_lib::SPE_HAS_PC) || r.pc == e.pc) &&
           (!(e.present & corvo_lib::SPE_HAS_VA) || r.va == e.va) &&
           (!(e.present & corvo_lib::SPE_HAS_PA) || r.pa == e.pa) &&
           (!(e.present & corvo_lib::SPE_HAS_TIMESTAMP) || r.timestamp == e.ts) && r.events == e.events &&
           r.context == e.context && r.total_latency == e.total && r.issue_latency == e.issue &&
           r.translation_latency == e.translation && r.data_source == e.source && r.op_class == e.op_class &&
           r.op_detail == e.op_detail && r.unknown_packets == e.unknown;
}

// Headers of no known packet kind that size their payload like the others.
const uint8_t UNKNOWN_KINDS[] = {0x45, 0x55, 0x8C, 0xA5, 0x7A, 0x4C, 0x5E, 0x8F};

class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    uint64_t next() { return rng_(); }
    size_t below(size_t n) { return static_cast<size_t>(rng_() % n); }

    // Appends one well-formed record to `s`.
    Expected record(SpeStream& s) {
        Expected e;
        std::vector<int> kinds = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        std::shuffle(kinds.begin(), kinds.end(), rng_);
        kinds.resize(1 + below(kinds.size()));
        for (int k : kinds) {
            if (below(4) == 0) s.pad(1 + below(3));
            const uint64_t v = next();
            switch (k) {
                case 0:
                    s.address(0, v);
                    e.pc = canonical(v);
                    e.present |= corvo_lib::SPE_HAS_PC;
                    break;
                case 1:
                    s.address(2, v);
                    e.va = canonical(v);
                    e.present |= corvo_lib::SPE_HAS_VA;
                    break;
                case 2:
                    s.address(3, v);
                    e.pa = v & ((1ULL << 56) - 1);
                    e.present |= corvo_lib::SPE_HAS_PA;
                    break;
                case 3: {
                    const unsigned size = 1u << below(4);
                    s.events(v, size);
                    e.events = size == 8 ? v : v & ((1ULL << (8 * size)) - 1);
                    e.present |= corvo_lib::SPE_HAS_EVENTS;
                    break;
                }
                case 4: {
                    const unsigned size = 1u << below(2);
                    s.source(v, size);
                    e.source = static_cast<uint16_t>(size == 1 ? v & 0xFF : v & 0xFFFF);
                    e.present |= corvo_lib::SPE_HAS_DATA_SOURCE;
                    break;
                }
                case 5:
                    s.context(static_cast<uint32_t>(v), static_cast<unsigned>(below(2)));
                    e.context = static_cast<uint32_t>(v);
                    e.present |= corvo_lib::SPE_HAS_CONTEXT;
                    break;
                case 6:
                    e.op_class = static_cast<uint8_t>(below(3));
                    e.op_detail = static_cast<uint8_t>(v);
                    s.op(e.op_class, e.op_detail);
                    e.present |= corvo_lib::SPE_HAS_OP_TYPE;
                    break;
                case 7:
                    e.total = static_cast<uint16_t>(v);
                    s.counter(0, e.total);
                    e.present |= corvo_lib::SPE_HAS_TOTAL_LATENCY;
                    break;
                case 8:
                    e.issue = static_cast<uint16_t>(v);
                    s.counter(1, e.issue);
                    e.translation = static_cast<uint16_t>(v >> 16);
                    s.counter(2, e.translation);
                    e.present |= corvo_lib::SPE_HAS_ISSUE_LATENCY | corvo_lib::SPE_HAS_TRANSLATION_LATENCY;
                    break;
                case 9:
                    // Indexes the decoder has no use for, short and extended.
                    s.counter(static_cast<unsigned>(3 + below(13)), static_cast<uint16_t>(v));
                    s.address(static_cast<unsigned>(4 + below(28)), v);
                    break;
                case 10: {
                    const uint8_t h = UNKNOWN_KINDS[below(std::size(UNKNOWN_KINDS))];
                    s.raw({h});
                    for (unsigned i = 0; i < (1u << ((h >> 4) & 3)); ++i) s.raw({static_cast<uint8_t>(next())});
                    ++e.unknown;
                    break;
                }
            }
        }
        if (below(2) == 0) {
            e.ts = next();
            s.timestamp(e.ts);
            e.present |= corvo_lib::SPE_HAS_TIMESTAMP;
        } else {
            s.end();
        }
        if (below(3) == 0) s.pad(below(16));
        return e;
    }

    // Appends bytes that are not a sequence of well-formed records.
    void damage(SpeStream& s) {
        switch (below(5)) {
            case 0:  // random bytes
                for (size_t i = 0, n = 1 + below(200); i < n; ++i) s.raw({static_cast<uint8_t>(next())});
                break;
            case 1: {  // a record cut short, then random bytes
                SpeStream r;
                record(r);
                const size_t keep = below(r.size());
                for (size_t i = 0; i < keep; ++i) s.raw({r.bytes()[i]});
                for (size_t i = 0, n = below(40); i < n; ++i) s.raw({static_cast<uint8_t>(next())});
                break;
            }
            case 2: {  // good records with bytes flipped
                SpeStream r;
                for (size_t i = 0, n = 1 + below(6); i < n; ++i) record(r);
                std::vector<uint8_t> b = r.bytes();
                for (size_t i = 0, n = 1 + below(8); i < n; ++i) b[below(b.size())] ^= static_cast<uint8_t>(next());
                for (uint8_t x : b) s.raw({x});
                break;
            }
            case 3: {  // a byte that is no packet, inside a record, then good records
                s.pc(next()).raw({static_cast<uint8_t>(0x02 + below(0x1E))});
                for (size_t i = 0, n = below(4); i < n; ++i) record(s);
                break;
            }
            default: {  // a record that never ends
                for (size_t i = 0, n = 1 + below(3000); i < n; ++i) s.counter(0, static_cast<uint16_t>(next()));
                break;
            }
        }
    }

private:
    std::mt19937_64 rng_;
};

// Feeds `bytes` in pieces of random sizes, each in a buffer of exactly its
// size.
std::vector<SpeRecord> feed_in_pieces(const std::vector<uint8_t>& bytes, Generator& g, SpeStreamDecoder& d) {
    std::vector<SpeRecord> out;
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t n = std::min(bytes.size() - at, 1 + g.below(g.below(2) ? 8 : 300));
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
        std::memcpy(piece.get(), bytes.data() + at, n);
        d.feed(piece.get(), n, out);
        at += n;
    }
    return out;
}

TEST(SpeDecoderFuzz, RecordsBeforeTheDamageSurviveAnyTail) {
    constexpr int ROUNDS = 3000;
    for (int round = 0; round < ROUNDS; ++round) {
        Generator g(0x5E5E0000ULL + static_cast<uint64_t>(round));
        SpeStream s;
        std::vector<Expected> expected;
        for (size_t i = 0, n = g.below(12); i < n; ++i) expected.push_back(g.record(s));
        for (size_t i = 0, n = 1 + g.below(3); i < n; ++i) g.damage(s);

        SpeStreamDecoder whole;
        std::vector<SpeRecord> at_once;
        {
            std::unique_ptr<uint8_t[]> exact(new uint8_t[s.size()]);
            std::memcpy(exact.get(), s.bytes().data(), s.size());
            whole.feed(exact.get(), s.size(), at_once);
            whole.end_chunk(g.below(2) == 0, at_once, expected.size());
        }
        SpeStreamDecoder pieces;
        std::vector<SpeRecord> in_pieces = feed_in_pieces(s.bytes(), g, pieces);

        for (const auto* out : {&at_once, &in_pieces}) {
            ASSERT_GE(out->size(), expected.size()) << "round " << round;
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_TRUE(matches((*out)[i], expected[i])) << "round " << round << ", record " << i;
            }
        }
        // Whatever the damage, no bytes are held beyond one record's worth.
        EXPECT_LT(pieces.pending_bytes(), SpeStreamDecoder::MAX_RECORD_BYTES);
    }
}

TEST(SpeDecoderFuzz, RandomBytesNeverCrashAndKeepTheAccounting) {
    constexpr int ROUNDS = 2000;
    for (int round = 0; round < ROUNDS; ++round) {
        Generator g(0xF022ULL * 7919 + static_cast<uint64_t>(round));
        std::vector<uint8_t> bytes(g.below(4096));
        // Bias towards bytes that are packet headers, so that the walk gets
        // deep into records before it fails.
        static const uint8_t headers[] = {0x00, 0x01, 0x20, 0x21, 0x42, 0x52, 0x63, 0x65, 0x49, 0x71, 0x98, 0xB2};
        for (auto& b : bytes) {
            b = g.below(3) == 0 ? headers[g.below(std::size(headers))] : static_cast<uint8_t>(g.next());
        }
        SpeStreamDecoder d;
        std::vector<SpeRecord> out = feed_in_pieces(bytes, g, d);
        d.end_chunk(true, out, 0);
        EXPECT_EQ(d.stats().bytes, bytes.size());
        EXPECT_EQ(d.stats().records, out.size());
        EXPECT_EQ(d.pending_bytes(), 0u);
    }
}

}  // namespace
