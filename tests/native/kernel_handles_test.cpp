// The owners of kernel resources release each resource exactly once, and the
// sampling ring hands out whole records across the end of its data area.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_handles.h"
#include "native_support.h"
#include "perf_ring.h"

namespace {

using native_common::MappedRegion;
using native_common::UniqueDir;
using native_common::UniqueFd;
using native_common::UniqueFile;

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool mapped(void* address, size_t length) {
    // msync fails with ENOMEM on a range that is not mapped.
    return msync(address, length, MS_ASYNC) == 0 || errno != ENOMEM;
}

TEST(KernelHandles, DescriptorIsClosedOnceByItsLastOwner) {
    int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        UniqueFd first(raw);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), raw);
        EXPECT_TRUE(fd_open(raw));
    }
    EXPECT_FALSE(fd_open(raw));

    // Assigning over an owner closes what it held; release gives it up.
    int a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    UniqueFd owner(a);
    owner = UniqueFd(b);
    EXPECT_FALSE(fd_open(a));
    EXPECT_EQ(owner.release(), b);
    owner.reset();
    EXPECT_TRUE(fd_open(b));
    ::close(b);
}

TEST(KernelHandles, DirectoryAndStreamOwnersLeaveNoDescriptor) {
    const int before = native_test::open_fd_count();
    {
        UniqueDir dir = UniqueDir::open("/proc/self");
        ASSERT_TRUE(dir);
        UniqueDir moved = std::move(dir);
        EXPECT_FALSE(dir);
        UniqueFile file = UniqueFile::open("/proc/self/status", "re");
        ASSERT_TRUE(file);
        UniqueFile other;
        other = std::move(file);
        EXPECT_EQ(native_test::open_fd_count(), before + 2);
    }
    EXPECT_EQ(native_test::open_fd_count(), before);
    EXPECT_FALSE(UniqueDir::open("/nonexistent/dir"));
    EXPECT_FALSE(UniqueFile::open("/nonexistent/file", "re"));
}

// A file shaped like a perf ring: one metadata page, then the data area.
class FakeRing : public testing::Test {
protected:
    void SetUp() override {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        fd_ = UniqueFd(memfd_create("ring", MFD_CLOEXEC));
        ASSERT_TRUE(fd_.valid());
        ASSERT_EQ(ftruncate(fd_.get(), static_cast<off_t>(page_ + data_size())), 0);
        view_ = MappedRegion::map_shared(fd_.get(), page_ + data_size());
        ASSERT_TRUE(view_);
    }
    size_t data_size() const { return 2 * page_; }
    perf_event_mmap_page* meta() { return static_cast<perf_event_mmap_page*>(view_.get()); }
    // Writes a record of `size` bytes at ring position `pos` (wrapping), its
    // payload bytes all `fill`.
    void write_record(uint64_t pos, uint16_t size, char fill) {
        std::vector<char> rec(size, fill);
        perf_event_header hdr{PERF_RECORD_SAMPLE, 0, size};
        std::memcpy(rec.data(), &hdr, sizeof hdr);
        char* data = static_cast<char*>(view_.get()) + page_;
        for (size_t i = 0; i < rec.size(); ++i) data[(pos + i) % data_size()] = rec[i];
    }

    size_t page_ = 0;
    UniqueFd fd_;
    MappedRegion view_;  // the test's own view, written like the kernel would
};

TEST_F(FakeRing, DrainHandsOutWholeRecordsAcrossTheEndAndFreesTheirSpace) {
    // Three records: the second straddles the end of the data area; a fourth
    // is only partly written (the head stops inside it).
    const uint64_t start = data_size() - 40;
    write_record(start, 24, 'a');
    write_record(start + 24, 64, 'b');
    write_record(start + 88, 32, 'c');
    write_record(start + 120, 48, 'd');
    meta()->data_tail = start;
    meta()->data_head = start + 120 + 16;

    corvo_lib::PerfRing ring;
    ASSERT_TRUE(ring.map(fd_.get(), page_, data_size()));
    EXPECT_EQ(ring.fd(), fd_.get());
    std::vector<std::string> seen;
    ring.drain([&](const char* record, const perf_event_header& hdr) {
        seen.emplace_back(record + sizeof hdr, hdr.size - sizeof hdr);
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::string(24 - sizeof(perf_event_header), 'a'));
    EXPECT_EQ(seen[1], std::string(64 - sizeof(perf_event_header), 'b'));
    EXPECT_EQ(seen[2], std::string(32 - sizeof(perf_event_header), 'c'));
    EXPECT_EQ(meta()->data_tail, start + 120);

    // The rest of the fourth record arrives: the next drain hands it out.
    meta()->data_head = start + 168;
    seen.clear();
    ring.drain([&](const char* record, const perf_event_header& hdr) {
        seen.emplace_back(record + sizeof hdr, hdr.size - sizeof hdr);
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], std::string(48 - sizeof(perf_event_header), 'd'));
    EXPECT_EQ(meta()->data_tail, start + 168);
}

TEST_F(FakeRing, MappingIsUnmappedOnceByItsLastOwner) {
    MappedRegion first = MappedRegion::map_shared(fd_.get(), page_ + data_size());
    ASSERT_TRUE(first);
    void* base = first.get();
    {
        MappedRegion second(std::move(first));
        EXPECT_FALSE(first);
        MappedRegion third;
        third = std::move(second);
        EXPECT_EQ(third.get(), base);
        EXPECT_EQ(third.length(), page_ + data_size());
        EXPECT_TRUE(mapped(base, page_));
    }
    EXPECT_FALSE(mapped(base, page_));
    // The test's own view of the same file is another mapping, still there.
    EXPECT_TRUE(mapped(view_.get(), page_));
}

TEST(KernelHandles, FailedMappingLeavesAnEmptyRegion) {
    UniqueFd fd(::open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    MappedRegion region = MappedRegion::map_shared(fd.get(), 4096);
    EXPECT_FALSE(region);
    EXPECT_EQ(region.length(), 0u);
}

}  // namespace
