// The SPE stream decoder on hand-built streams: the packet layout of a
// real record, how records end, padding, widths and indexes, packets of
// unknown kinds, damage, records cut at the end of a chunk or split across
// feeds; and the rules that turn decoded records into the library's (the
// task's filters, the data source, the SPE extension).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "spe_decoder.h"
#include "support/spe_stream.h"

namespace {

using corvo_lib::SpeRecord;
using corvo_lib::SpeStreamDecoder;
using spe_test::SpeStream;

// Runs the bytes through one feed call and returns the records that call completed. end_chunk is
// not called, so a record still open at the end of the bytes stays pending in the decoder and is
// missing from the result. Pass keep when the test needs the counters afterwards, since the local
// decoder is gone on return.
std::vector<SpeRecord> decode(const std::vector<uint8_t>& bytes, SpeStreamDecoder* keep = nullptr) {
    SpeStreamDecoder local;
    SpeStreamDecoder& d = keep != nullptr ? *keep : local;
    std::vector<SpeRecord> out;
    d.feed(bytes.data(), bytes.size(), out);
    return out;
}

// The tests give their records distinct total latencies, so this list shows in one comparison
// which records came out and in what order. It says nothing about the other fields; describe
// covers those.
std::vector<int> latencies(const std::vector<SpeRecord>& records) {
    std::vector<int> out;
    for (const auto& r : records) out.push_back(r.total_latency);
    return out;
}

// Every field, so that two decodes of one stream can be compared whole.
std::string describe(const SpeRecord& r) {
    // snprintf cuts its output at the size of this buffer, and a difference beyond the cut would
    // go unnoticed. Check the room when adding a field to the format.
    char buf[512];
    // Includes the present mask, so a field that was never sent differs from one that was sent as
    // zero. A new SpeRecord field has to be added here too, or the split test stops comparing it.
    std::snprintf(buf, sizeof buf,
                  "pc=%llx/%02x bt=%llx va=%llx/%02x pa=%llx ts=%llx ev=%llx ctx=%u/%u lat=%u,%u,%u src=%u op=%u/%02x "
                  "present=%x unknown=%u",
                  (unsigned long long)r.pc, r.pc_top, (unsigned long long)r.branch_target, (unsigned long long)r.va,
                  r.va_tag, (unsigned long long)r.pa, (unsigned long long)r.timestamp, (unsigned long long)r.events,
                  r.context, r.context_index, r.total_latency, r.issue_latency, r.translation_latency, r.data_source,
                  r.op_class, r.op_detail, r.present, r.unknown_packets);
    return buf;
}

std::vector<std::string> describe_all(const std::vector<SpeRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(describe(r));
    return out;
}

// A retired load with total latency 130, as a Linux user-space thread's
// sample lays it out (49 bytes, timestamps on).
const std::vector<uint8_t> WORKED_LOAD = {
    0xb0, 0x34, 0x12, 0x00, 0xd0, 0xaa, 0xaa, 0x00, 0x80, 0x64, 0x92, 0x10, 0x00, 0x00, 0x49, 0x00, 0x52,
    0x1e, 0x01, 0x98, 0x82, 0x00, 0x99, 0x09, 0x00, 0x9a, 0x02, 0x00, 0xb2, 0x40, 0x2a, 0xc0, 0xe1, 0xff,
    0xff, 0x00, 0x00, 0x53, 0x0b, 0x00, 0x71, 0x90, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00};

// Payloads are little-endian and follow their header byte. For example 0x64 is followed by 92 10
// 00 00, which is 0x1092 or context 4242, and 0x98 is followed by 82 00, which is total latency
// 130.
TEST(SpeDecoder, DecodesEveryFieldOfARetiredLoad) {
    const auto records = decode(WORKED_LOAD);
    ASSERT_EQ(records.size(), 1u);
    const SpeRecord& r = records[0];
    // The 8-byte payload after 0xb0 holds two fields: the low seven bytes give the address
    // 0x0000AAAAD0001234 and the last byte, 0x80, goes to pc_top instead of staying in the
    // address.
    EXPECT_EQ(r.pc, 0x0000AAAAD0001234ULL);
    EXPECT_EQ(r.pc_top, 0x80);  // non-secure, EL0
    EXPECT_EQ(r.context, 4242u);
    EXPECT_EQ(corvo_lib::spe_op_kind(r), corvo_lib::SpeOpKind::Load);
    EXPECT_EQ(r.events, 0x011Eu);
    EXPECT_EQ(r.total_latency, 130);
    EXPECT_EQ(r.issue_latency, 9);
    EXPECT_EQ(r.translation_latency, 2);
    EXPECT_EQ(r.va, 0x0000FFFFE1C02A40ULL);
    EXPECT_EQ(r.va_tag, 0);
    EXPECT_EQ(r.data_source, 0x0B);
    EXPECT_EQ(r.timestamp, 0x0000001234567890ULL);
    // The sample has no physical address packet. Only the presence flag shows this, because a
    // value of zero in pa could not be told from an address that was sent as zero.
    EXPECT_FALSE(r.has(corvo_lib::SPE_HAS_PA));

    const SpeDataExt ext = corvo_lib::spe_data_ext(r);
    EXPECT_EQ(ext.lat, 130);
    EXPECT_EQ(ext.va, 0x0000FFFFE1C02A40UL);
    // The raw events value 0x011E has bits 1, 2, 3, 4 and 8 set, five bits for the five flags
    // named here.
    EXPECT_EQ(ext.event, static_cast<unsigned long>(SPE_EV_RETIRED | SPE_EV_L1D_ACCESS | SPE_EV_L1D_REFILL |
                                                    SPE_EV_TLB_ACCESS | SPE_EV_LLC_ACCESS));
    EXPECT_EQ(ext.source, HIP_L3);  // system-level cache

    // The test encoder lays the record out byte for byte the same way.
    EXPECT_EQ(SpeStream().load_record(130, 4242, 0xFFFFE1C02A40ULL, 0x1234567890ULL).bytes(), WORKED_LOAD);

    // With timestamps off the record ends with End instead.
    std::vector<uint8_t> with_end(WORKED_LOAD.begin(), WORKED_LOAD.end() - 9);
    // The nine bytes left off are the timestamp header 0x71 and its 8-byte payload. One End byte
    // takes their place, so the record shrinks from 49 to 41 bytes and must still come out with
    // its other fields.
    with_end.push_back(0x01);
    const auto ended = decode(with_end);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(ended[0].has(corvo_lib::SPE_HAS_TIMESTAMP));
    EXPECT_EQ(ended[0].total_latency, 130);
}

// Both counters default to zero, so a case that leaves them out still asserts that its stream
// holds no unknown packet and no damage.
struct StreamCase {
    const char* name;
    SpeStream stream;
    std::vector<int> latencies;
    uint64_t unknown_packets = 0;
    uint64_t damaged_chunks = 0;
};

// Holds no state of its own: each case builds a fresh decoder in the test body, so counters cannot
// leak from one stream to the next.
class SpeDecoderStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SpeDecoderStreams, GivesTheRecordsOfTheStream) {
    const StreamCase& c = GetParam();
    SpeStreamDecoder d;
    // This has to run before the two checks below, as it is the call that feeds the decoder whose
    // counters they read.
    EXPECT_EQ(latencies(decode(c.stream.bytes(), &d)), c.latencies);
    EXPECT_EQ(d.stats().unknown_packets, c.unknown_packets);
    EXPECT_EQ(d.stats().damaged_chunks, c.damaged_chunks);
}

// Padding may also sit inside a record: in the first case the packets for 60 are spread around
// pads and still form one record. The lambda at the end turns each name into part of the test's
// name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpeDecoderStreams,
    ::testing::Values(
        StreamCase{"padding_around_and_between",
                   SpeStream().pad(3).load_record(25).pad(5).pc(0x1000).pad(2).latency(60).pad(1).end().pad(7),
                   {25, 60}},
        // A Timestamp packet closes its record: the next record must not be
        // fused into it.
        StreamCase{"timestamp_and_end_back_to_back",
                   SpeStream().load_record(25, 1, 0x10, 0x99).load_record(60).load_record(80, 1, 0x10, 0x9A),
                   {25, 60, 80}},
        StreamCase{"empty_records_are_not_records", SpeStream().end().end().load_record(80).end(), {80}},
        // Indexes the decoder does not use, in short and extended form.
        StreamCase{"unused_indexes_ignored",
                   SpeStream().pc(0x1000).counter(5, 77).counter(8, 55).latency(99).address(9, 0x1234).address(4, 1)
                       .end(),
                   {99}},
        // 0x45, 0x55, 0xA5 and 0x7A are no known packet but size their
        // payloads like every packet does (1, 2, 4, 8 bytes).
        StreamCase{"unknown_kinds_skipped_and_counted",
                   SpeStream().pc(0x1000).raw({0x45, 0x01}).latency(81).raw({0x55, 0x01, 0x02})
                       .raw({0xA5, 1, 2, 3, 4}).raw({0x7A, 1, 2, 3, 4, 5, 6, 7, 8}).end().load_record(100),
                   {81, 100},
                   4},
        StreamCase{"extended_prefix_with_unknown_kind_skipped",
                   SpeStream().pc(0x1000).raw({0x21, 0x55, 0x01, 0x02}).latency(30).end(), {30}, 1},
        // A byte that cannot start a packet ends the chunk: what came before
        // stays, the rest (a good record included) is dropped.
        StreamCase{"invalid_byte_drops_the_rest",
                   SpeStream().load_record(25).pc(0x1000).raw({0xFF}).latency(60).end().load_record(80),
                   {25},
                   0,
                   1},
        StreamCase{"extended_prefix_then_padding_is_damage",
                   SpeStream().load_record(25).raw({0x20, 0x00}).load_record(80), {25}, 0, 1},
        StreamCase{"saturated_counter_kept", SpeStream().load_record(4095).load_record(65535), {4095, 65535}}),
    [](const ::testing::TestParamInfo<StreamCase>& param_info) { return std::string(param_info.param.name); });

// Each record sends the same kinds of packet in different widths, so a decoder that assumes one
// fixed width per kind would misread one of the two.
TEST(SpeDecoder, PayloadWidthsAndAddressForms) {
    const auto records =
        decode(SpeStream()
                   .va(0xFFFF800012345678ULL, 0xFF)  // kernel address: tag 0xFF
                   .events(0x0200000002ULL, 8)
                   .source(0x0E, 1)
                   .context(77, 1)
                   .pa(0x0000008012345000ULL, 0xC0)
                   .end()
                   .va(0x0000FFFF00001000ULL, 0x5A)  // user address with a memory tag
                   .events(0x2, 1)
                   .source(0x0108, 4)
                   .end()
                   .bytes());
    ASSERT_EQ(records.size(), 2u);
    // The top byte of va depends on the kind of address. A kernel address keeps its 0xFF there,
    // while the user address of the second record has 0x00 and its tag 0x5A is reported only in
    // va_tag.
    EXPECT_EQ(records[0].va, 0xFFFF800012345678ULL);
    EXPECT_EQ(records[0].va_tag, 0xFF);
    // Bits 1 and 33 are set, so the value survives only if all eight payload bytes are kept; a
    // 32-bit read would leave 0x2.
    EXPECT_EQ(records[0].events, 0x0200000002ULL);
    EXPECT_EQ(records[0].data_source, 14);
    EXPECT_EQ(corvo_lib::spe_hit_source(records[0]), HIP_LOCAL_MEM);
    EXPECT_EQ(records[0].context, 77u);
    EXPECT_EQ(records[0].context_index, 1);  // CONTEXTIDR_EL2, kernels running at EL2
    EXPECT_EQ(records[0].pa, 0x0000008012345000ULL);
    EXPECT_EQ(records[1].va, 0x0000FFFF00001000ULL);
    EXPECT_EQ(records[1].va_tag, 0x5A);
    EXPECT_EQ(records[1].data_source, 0x0108);
    // The whole value counts, not its low byte: 0x0108 cut to eight bits would be 8, which maps to
    // HIP_L2.
    EXPECT_EQ(corvo_lib::spe_hit_source(records[1]), corvo_lib::SPE_SOURCE_UNKNOWN);
}

// Feeds the stream in three pieces for each pair of cut points and compares every described field
// with the one-piece result. No end_chunk comes between the pieces, because that call would drop
// the record that a cut leaves open.
TEST(SpeDecoder, SplitsAtEveryPairOfOffsetsGiveTheWholeStreamsRecords) {
    const SpeStream stream = SpeStream()
                                 .pad(2)
                                 .load_record(25, 11, 0x1000, 0x501)
                                 .counter(9, 3)
                                 .pc(0x2000)
                                 .latency(60)
                                 .end()
                                 .pad(4)
                                 .store_record(90)
                                 .load_record(400, 12);
    const auto& bytes = stream.bytes();
    const auto whole = describe_all(decode(bytes));
    // The four records are 25, 60, 90 and 400. The timestamp closes the first, so the unused
    // counter after it belongs to the record with latency 60. Without this check, a decoder that
    // returned nothing would pass the loops below.
    ASSERT_EQ(whole.size(), 4u);
    for (size_t a = 0; a <= bytes.size(); ++a) {
        // Both bounds are inclusive and b starts at a, so empty pieces at the front, in the middle
        // and at the end are fed as well.
        for (size_t b = a; b <= bytes.size(); ++b) {
            SpeStreamDecoder d;
            std::vector<SpeRecord> out;
            d.feed(bytes.data(), a, out);
            d.feed(bytes.data() + a, b - a, out);
            d.feed(bytes.data() + b, bytes.size() - b, out);
            ASSERT_EQ(describe_all(out), whole) << "split at " << a << " and " << b;
            // The stream ends exactly on the end of its last record, so bytes still held here
            // would mean the decoder kept something it had already used.
            EXPECT_EQ(d.pending_bytes(), 0u);
        }
    }
}

// Each case ends a chunk in a different state, then feeds one more record to the same decoder to
// show that the chunk left nothing behind.
TEST(SpeDecoder, ChunkEndsDropCutAndPartialRecordsOnly) {
    const SpeStream first = SpeStream().load_record(25).load_record(60);
    const SpeStream second = SpeStream().load_record(81);
    // Twelve bytes stop short of the packet that closes the record, so the decoder can neither
    // emit it nor call it damaged; it waits until end_chunk.
    const std::vector<uint8_t> cut(second.bytes().begin(), second.bytes().begin() + 12);

    struct Case {
        const char* name;
        std::vector<uint8_t> chunk;
        bool partial;
        std::vector<int> kept;
        // The two counters tell the reasons for a loss apart. A record without its end counts in
        // cut_records, and a complete record given up because the chunk was partial counts in
        // partial_dropped.
        uint64_t cut_records, partial_dropped;
    };
    std::vector<uint8_t> first_then_cut = first.bytes();
    first_then_cut.insert(first_then_cut.end(), cut.begin(), cut.end());
    const Case cases[] = {
        {"whole_chunk", first.bytes(), false, {25, 60}, 0, 0},
        {"partial_gives_up_its_last_record", first.bytes(), true, {25}, 0, 1},
        {"cut_record_dropped", first_then_cut, false, {25, 60}, 1, 0},
        // The cut record is the partial chunk's last one: only it goes.
        {"partial_with_cut_record", first_then_cut, true, {25, 60}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeStreamDecoder d;
        std::vector<SpeRecord> out;
        d.feed(c.chunk.data(), c.chunk.size(), out);
        // feed has already put the complete records into out, so a partial chunk has to take its
        // last one back: {25, 60} becomes {25}. With cut bytes pending, those are dropped instead
        // and both complete records stay.
        d.end_chunk(c.partial, out, 0);
        EXPECT_EQ(latencies(out), c.kept);
        EXPECT_EQ(d.stats().cut_records, c.cut_records);
        EXPECT_EQ(d.stats().partial_dropped, c.partial_dropped);
        // The next chunk starts on a record boundary: nothing of the cut
        // record is fused into its first record.
        const size_t before = out.size();
        // The temporary streams live until the end of this statement, so the pointer stays valid
        // during the call. Storing it in a variable first would leave it dangling.
        d.feed(SpeStream().load_record(99).bytes().data(), SpeStream().load_record(99).size(), out);
        ASSERT_EQ(out.size(), before + 1);
        // Compares all fields with those from a fresh decoder, since a leftover address or context
        // could slip in while the latency still looks right.
        EXPECT_EQ(describe(out.back()), describe(decode(SpeStream().load_record(99).bytes())[0]));
    }
}

TEST(SpeDecoder, DamageIsForgottenAtTheNextChunk) {
    SpeStreamDecoder d;
    std::vector<SpeRecord> out;
    // 0x02 cannot start a packet. The two bytes after it look like the start of a counter packet,
    // but the decoder must not pick up the stream again there, or at the good record 26.
    const auto bad = SpeStream().load_record(25).raw({0x02, 0x98, 0x10}).load_record(26);
    d.feed(bad.bytes().data(), bad.size(), out);
    const auto more = SpeStream().load_record(27);
    d.feed(more.bytes().data(), more.size(), out);  // still the damaged chunk
    EXPECT_TRUE(d.skipping());
    d.end_chunk(false, out, 0);
    d.feed(more.bytes().data(), more.size(), out);
    EXPECT_EQ(latencies(out), (std::vector<int>{25, 27}));
    EXPECT_EQ(d.stats().damaged_chunks, 1u);
    // The bad byte itself counts as dropped, along with the two after it, the whole of record 26
    // and the first feed of record 27. The second feed of 27 comes after end_chunk and is decoded.
    EXPECT_EQ(d.stats().dropped_bytes, 3 + SpeStream().load_record(26).size() + more.size());
}

// Bounds the memory a stream without record ends can take. Each round feeds 400 packets of 3
// bytes, 4800 bytes over four rounds, all in one chunk, so the damage is counted once and the
// later rounds are skipped.
TEST(SpeDecoder, UnterminatedRunLongerThanAnyRecordIsDamage) {
    SpeStreamDecoder d;
    std::vector<SpeRecord> out;
    SpeStream s;
    for (int i = 0; i < 400; ++i) s.latency(static_cast<uint16_t>(i));  // 1200 bytes, no end
    for (int round = 0; round < 4; ++round) d.feed(s.bytes().data(), s.size(), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(d.stats().damaged_chunks, 1u);
    EXPECT_LE(d.pending_bytes(), SpeStreamDecoder::MAX_RECORD_BYTES);
}

// Gives a default record when the stream yields none, which avoids reading an empty vector but
// also hides a mistake in the stream. The streams passed in must therefore end their record.
SpeRecord record_of(const SpeStream& s) {
    auto r = decode(s.bytes());
    return r.empty() ? SpeRecord{} : r[0];
}

// The streams differ in one or two properties each. Events 0x2 is retired alone, 0xA adds the L1D
// refill bit and 0x0 is not retired, so each filter has records on both sides of its condition.
TEST(SpeRecordFilter, KeepsWhatTheTasksFiltersSelect) {
    const SpeRecord load = record_of(SpeStream().load().events(0x2).latency(50).end());
    const SpeRecord slow_load = record_of(SpeStream().load().events(0xA).latency(500).end());
    const SpeRecord store = record_of(SpeStream().store().events(0x2).latency(50).end());
    const SpeRecord memset_store = record_of(SpeStream().op(1, 0x25).events(0x2).latency(50).end());
    const SpeRecord branch = record_of(SpeStream().branch(0x1).events(0x2).latency(50).end());
    const SpeRecord other = record_of(SpeStream().op(0, 0x0).events(0x2).latency(50).end());
    const SpeRecord untyped = record_of(SpeStream().events(0x2).latency(50).end());
    const SpeRecord no_latency = record_of(SpeStream().load().events(0x2).end());
    const SpeRecord speculative = record_of(SpeStream().load().events(0x0).latency(50).end());

    struct Case {
        const char* name;
        // A plain integer, so that flags can be combined with a bitwise or; the loop casts it to
        // the enum type of the attribute.
        uint64_t data_filter;
        unsigned ev_filter;
        unsigned long min_latency;
        std::vector<bool> kept;  // load, slow load, store, memset, branch, other, untyped, no latency, speculative
    };
    // A record must pass all the filters that are set. In default_task the stores fail the type
    // filter, the load without a latency fails the minimum of 20 and the speculative load fails
    // the retired filter, which leaves the loads with 50 and 500.
    const Case cases[] = {
        {"no_filter", 0, 0, 0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"loads", LOAD_FILTER | TS_ENABLE, 0, 0, {1, 1, 0, 0, 0, 0, 0, 1, 1}},
        {"stores", STORE_FILTER, 0, 0, {0, 0, 1, 1, 0, 0, 0, 0, 0}},
        {"loads_or_branches", LOAD_FILTER | BRANCH_FILTER, 0, 0, {1, 1, 0, 0, 1, 0, 0, 1, 1}},
        {"retired", 0, SPE_EVENT_RETIRED, 0, {1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"l1d_miss", 0, SPE_EVENT_L1DMISS, 0, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"min_latency", 0, 0, 51, {0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"default_task", 8590000131ULL, SPE_EVENT_RETIRED, 20, {1, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    // The order must match the columns of kept, which is indexed without a bounds check. A new
    // record needs a new column in every case.
    const SpeRecord* records[] = {&load, &slow_load, &store, &memset_store, &branch, &other, &untyped, &no_latency,
                                  &speculative};
    for (const auto& c : cases) {
        // Starts from zero for each case, so a filter set by one case cannot carry over into the
        // next.
        PmuAttr attr{};
        attr.dataFilter = static_cast<SpeFilter>(c.data_filter);
        attr.evFilter = static_cast<SpeEventFilter>(c.ev_filter);
        attr.minLatency = c.min_latency;
        const auto filter = corvo_lib::SpeRecordFilter::of(attr);
        for (size_t i = 0; i < std::size(records); ++i) {
            EXPECT_EQ(filter.keep(*records[i]), c.kept[i]) << c.name << ", record " << i;
        }
    }
}

// Each stream is a source packet and an end, which is enough to make a record. Values 1 and 15
// stand for those outside the mapping, which must give the unknown source and not a neighbouring
// one.
TEST(SpeRecordFilter, DataSourcesOfTheSharedEncoding) {
    const std::pair<uint16_t, uint16_t> table[] = {
        {0, HIP_L1},           {8, HIP_L2},           {9, HIP_PEER_CPU},   {10, HIP_PEER_CPU},
        {11, HIP_L3},          {12, HIP_PEER_CLUSTER}, {13, HIP_REMOTE_SOCKET}, {14, HIP_LOCAL_MEM},
        {1, corvo_lib::SPE_SOURCE_UNKNOWN}, {15, corvo_lib::SPE_SOURCE_UNKNOWN}};
    for (const auto& [raw, hit] : table) {
        EXPECT_EQ(corvo_lib::spe_hit_source(record_of(SpeStream().source(raw).end())), hit) << raw;
    }
    // Raw value 0 means HIP_L1, so a record that carries no source packet has to be recognised by
    // the packet's absence; going by a zero value would report an L1 hit.
    EXPECT_EQ(corvo_lib::spe_hit_source(record_of(SpeStream().latency(1).end())), corvo_lib::SPE_SOURCE_UNKNOWN);
}

}  // namespace
