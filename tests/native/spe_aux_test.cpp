// The reader of a core's SPE buffers against memory that stands in for the
// kernel's: a metadata page, a side-band ring with PERF_RECORD_AUX and
// PERF_RECORD_LOST records, and a small AUX area. The stand-in writes as
// the kernel does (never past the tail the reader handed back, the chunk's
// announcement before the head moves) so that wrap-around, chunk flags,
// driver padding and late heads are exercised without SPE hardware.
#include <gtest/gtest.h>
#include <linux/perf_event.h>

#include <cstring>
#include <memory>
#include <vector>

#include "spe_aux.h"
#include "support/spe_stream.h"

namespace {

using corvo_lib::SpeAuxReader;
using corvo_lib::SpeBatch;
using corvo_lib::SpeDrainNotes;
using corvo_lib::SpeRecord;
using spe_test::SpeStream;

class FakeKernel {
public:
    explicit FakeKernel(size_t aux_size, size_t ring_size = 4096)
        : meta_(new perf_event_mmap_page()), ring_(ring_size), aux_(aux_size),
          reader_(meta_.get(), ring_.data(), ring_.size(), aux_.data(), aux_.size()) {}

    // Writes SPE bytes at the AUX head (wrapping) without publishing them.
    uint64_t write(const std::vector<uint8_t>& bytes) {
        const uint64_t at = written_;
        EXPECT_LE(written_ + bytes.size() - meta_->aux_tail, aux_.size()) << "the kernel would overwrite unread data";
        for (uint8_t b : bytes) aux_[written_++ % aux_.size()] = b;
        return at;
    }
    // Announces AUX bytes [offset, offset + size) with the sample_id of the
    // task that was running.
    void announce(uint64_t offset, uint64_t size, uint64_t flags, uint64_t time = 0, int pid = -1, int tid = -1) {
        std::vector<uint8_t> rec(64, 0);
        perf_event_header h{PERF_RECORD_AUX, 0, 64};
        std::memcpy(rec.data(), &h, sizeof h);
        const uint64_t body[3] = {offset, size, flags};
        std::memcpy(rec.data() + 8, body, sizeof body);
        const uint32_t ids[2] = {static_cast<uint32_t>(pid), static_cast<uint32_t>(tid)};
        std::memcpy(rec.data() + 32, ids, sizeof ids);
        std::memcpy(rec.data() + 40, &time, sizeof time);
        side_band(rec);
    }
    void lost(uint64_t n) {
        std::vector<uint8_t> rec(24 + 32, 0);
        perf_event_header h{PERF_RECORD_LOST, 0, static_cast<uint16_t>(rec.size())};
        std::memcpy(rec.data(), &h, sizeof h);
        std::memcpy(rec.data() + 16, &n, sizeof n);
        side_band(rec);
    }
    // Moves the published AUX head to everything written.
    void publish() { meta_->aux_head = written_; }
    // A chunk as the driver ends one: bytes, announcement, head.
    uint64_t chunk(const SpeStream& s, uint64_t flags = 0, uint64_t time = 0, int pid = -1, int tid = -1) {
        const uint64_t at = write(s.bytes());
        announce(at, s.size(), flags, time, pid, tid);
        publish();
        return at;
    }

    std::vector<SpeRecord> drain(SpeDrainNotes* notes = nullptr, std::vector<SpeBatch>* batches = nullptr) {
        std::vector<SpeRecord> records;
        std::vector<SpeBatch> local_batches;
        SpeDrainNotes local_notes;
        reader_.drain(records, batches ? *batches : local_batches, notes ? *notes : local_notes);
        return records;
    }

    perf_event_mmap_page& meta() { return *meta_; }

private:
    void side_band(const std::vector<uint8_t>& rec) {
        for (uint8_t b : rec) ring_[ring_written_++ % ring_.size()] = b;
        meta_->data_head = ring_written_;
    }

    std::unique_ptr<perf_event_mmap_page> meta_;
    std::vector<uint8_t> ring_;
    std::vector<uint8_t> aux_;
    SpeAuxReader reader_;
    uint64_t written_ = 0;
    uint64_t ring_written_ = 0;
};

std::vector<int> latencies(const std::vector<SpeRecord>& records) {
    std::vector<int> out;
    for (const auto& r : records) out.push_back(r.total_latency);
    return out;
}

TEST(SpeAuxReader, RecordsAcrossTheEndOfTheAreaComeOutOnceAndWhole) {
    FakeKernel k(128);  // smaller than two records: every few chunks wrap
    std::vector<int> seen, written;
    for (int i = 0; i < 40; ++i) {
        SpeStream s;
        s.load_record(static_cast<uint16_t>(100 + i), 7, 0x1000 + i);
        if (i % 3 == 0) s.pad(static_cast<size_t>(i % 5));
        k.chunk(s);
        written.push_back(100 + i);
        auto got = latencies(k.drain());
        seen.insert(seen.end(), got.begin(), got.end());
        EXPECT_EQ(k.meta().aux_tail, k.meta().aux_head);
        EXPECT_EQ(k.meta().data_tail, k.meta().data_head);
    }
    EXPECT_EQ(seen, written);
}

TEST(SpeAuxReader, AChunkStraddlingTheEndIsDecodedAsOneSequence) {
    FakeKernel k(64);
    k.chunk(SpeStream().pad(50));  // moves the head close to the end
    EXPECT_TRUE(k.drain().empty());
    const SpeStream rec = SpeStream().pc(0x4000).latency(321).va(0x8000).end();  // 22 bytes, 8 past the end
    const uint64_t at = k.chunk(rec);
    ASSERT_GT(at % 64 + rec.size(), 64u);
    const auto records = k.drain();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].total_latency, 321);
    EXPECT_EQ(records[0].va, 0x8000u);
}

TEST(SpeAuxReader, ChunkFlagsAndLostSideBand) {
    struct Case {
        const char* name;
        uint64_t flags;
        std::vector<int> kept;
        SpeDrainNotes notes;
    };
    const Case cases[] = {
        {"plain", 0, {20, 21, 22}, {}},
        {"truncated", PERF_AUX_FLAG_TRUNCATED, {20, 21, 22}, {1, 0, 0, 0, 0}},
        {"partial_drops_the_last_record", PERF_AUX_FLAG_TRUNCATED | PERF_AUX_FLAG_PARTIAL, {20, 21}, {1, 1, 0, 0, 0}},
        {"collision", PERF_AUX_FLAG_COLLISION, {20, 21, 22}, {0, 0, 1, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKernel k(4096);
        k.chunk(SpeStream().load_record(20).load_record(21).load_record(22), c.flags);
        SpeDrainNotes notes;
        EXPECT_EQ(latencies(k.drain(&notes)), c.kept);
        EXPECT_EQ(notes.truncated, c.notes.truncated);
        EXPECT_EQ(notes.partial, c.notes.partial);
        EXPECT_EQ(notes.collisions, c.notes.collisions);
        EXPECT_EQ(notes.any(), c.flags != 0);
    }
    FakeKernel k(4096);
    k.lost(3);
    k.chunk(SpeStream().load_record(30));
    SpeDrainNotes notes;
    EXPECT_EQ(latencies(k.drain(&notes)), std::vector<int>{30});
    EXPECT_EQ(notes.lost_side_band, 3u);
    // A chunk flag without data (the kernel stopped before writing) only
    // counts.
    k.announce(k.meta().aux_head, 0, PERF_AUX_FLAG_TRUNCATED);
    notes = {};
    EXPECT_TRUE(k.drain(&notes).empty());
    EXPECT_EQ(notes.truncated, 1u);
}

TEST(SpeAuxReader, BatchesCarryTheSideBandFactsOfTheirChunks) {
    FakeKernel k(4096);
    k.chunk(SpeStream().load_record(40).load_record(41), 0, 1000, 11, 12);
    // Driver padding moves the head without an announcement.
    k.write(SpeStream().pad(24).bytes());
    k.publish();
    k.chunk(SpeStream().load_record(42), 0, 2000, 21, 22);
    // Bytes whose announcement was lost are still decoded.
    k.write(SpeStream().load_record(43).bytes());
    k.publish();
    std::vector<SpeBatch> batches;
    EXPECT_EQ(latencies(k.drain(nullptr, &batches)), (std::vector<int>{40, 41, 42, 43}));
    ASSERT_EQ(batches.size(), 3u);
    EXPECT_EQ(batches[0].first, 0u);
    EXPECT_EQ(batches[0].count, 2u);
    EXPECT_EQ(batches[0].time, 1000u);
    EXPECT_EQ(batches[0].pid, 11);
    EXPECT_EQ(batches[0].tid, 12);
    EXPECT_EQ(batches[1].first, 2u);
    EXPECT_EQ(batches[1].time, 2000u);
    EXPECT_EQ(batches[1].tid, 22);
    EXPECT_EQ(batches[2].first, 3u);
    EXPECT_EQ(batches[2].time, 0u);
    EXPECT_EQ(batches[2].pid, -1);
}

TEST(SpeAuxReader, AnnouncementBeforeTheHeadMovesWaitsForTheHead) {
    FakeKernel k(4096);
    const SpeStream s = SpeStream().load_record(50).load_record(51);
    const uint64_t at = k.write(s.bytes());
    k.announce(at, s.size(), PERF_AUX_FLAG_PARTIAL, 5, 1, 2);
    EXPECT_TRUE(k.drain().empty());  // head not moved yet
    EXPECT_EQ(k.meta().aux_tail, 0u);
    k.publish();
    std::vector<SpeBatch> batches;
    // The chunk's flag still applies once its bytes arrive.
    EXPECT_EQ(latencies(k.drain(nullptr, &batches)), std::vector<int>{50});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0].time, 5u);
}

TEST(SpeAuxReader, AChunkCutMidRecordLeavesNothingToFuseWithTheNext) {
    FakeKernel k(4096);
    const SpeStream whole = SpeStream().load_record(60).load_record(61);
    std::vector<uint8_t> cut(whole.bytes().begin(), whole.bytes().end() - 10);
    const uint64_t at = k.write(cut);
    k.announce(at, cut.size(), PERF_AUX_FLAG_TRUNCATED | PERF_AUX_FLAG_PARTIAL);
    k.publish();
    k.chunk(SpeStream().load_record(62));
    EXPECT_EQ(latencies(k.drain()), (std::vector<int>{60, 62}));
}

}  // namespace
