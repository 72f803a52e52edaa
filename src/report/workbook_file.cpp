#include "report/workbook_file.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <mutex>
#include <stdexcept>

#include "utils/atomic_file.h"
#include "utils/os_error.h"
#include "utils/public_method.h"
#include "utils/unique_handles.h"

namespace ostprof::report {

namespace {

void reserve_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) throw std::runtime_error(os_error_text(errno, path));
}

void sync_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) throw std::runtime_error(os_error_text(errno, path));
}

}  // namespace

void WorkbookFile::WorkbookFree::operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }

WorkbookFile::WorkbookFile(std::string final_path, bool constant_memory) : path_(std::move(final_path)) {
    // Where the file system allows it the library writes into a file that
    // has no name yet, so a run killed while saving leaves nothing.
    if (std::optional<UnnamedFile> unnamed = create_unnamed_file(path_, 0600)) {
        unnamed_ = std::move(unnamed->fd);
        temp_path_ = unnamed->name;
    } else {
        const std::string temp = temporary_file_name(path_);
        reserve_file(temp);
        temp_path_ = temp;
    }
    lxw_workbook_options options{};
    options.constant_memory = constant_memory ? LXW_TRUE : LXW_FALSE;
    workbook_.reset(workbook_new_opt(temp_path_.c_str(), &options));
    if (!workbook_) {
        discard();
        throw std::runtime_error("the workbook could not be allocated");
    }
}

WorkbookFile::~WorkbookFile() { discard(); }

namespace {

// The library compresses every part of the workbook (a few hundred for a
// workbook with charts) with a compressor of its own, some 270 KB allocated
// and freed again at once. With the C library's default of giving the top of
// the heap back to the kernel as soon as 128 KB are free, each part costs a
// round of page faults and a TLB flush on every core. Up to 8 MB of freed
// heap is kept instead, for the rest of the process.
void keep_freed_heap_for_compression() {
    static std::once_flag once;
    std::call_once(once, [] { ::mallopt(M_TRIM_THRESHOLD, 8 << 20); });
}

}  // namespace

std::string WorkbookFile::publish(const WriteCheckpoint& checkpoint) {
    if (!workbook_) throw std::logic_error("the workbook is closed");
    keep_freed_heap_for_compression();
    try {
        if (checkpoint) checkpoint();
        // The library writes the file and frees the workbook, whatever the
        // outcome.
        const lxw_error err = workbook_close(workbook_.release());
        if (err != LXW_NO_ERROR) throw std::runtime_error(lxw_strerror(err));
        if (unnamed_) {
            if (checkpoint) checkpoint();
            std::string published = publish_unnamed_file(unnamed_.get(), path_);
            unnamed_.reset();
            temp_path_.clear();
            return published;
        }
        SafeFileHandler::safe_chmod(temp_path_, 0600);
        sync_file(temp_path_);
        if (checkpoint) checkpoint();
        std::string published = publish_new_file(temp_path_, path_);
        temp_path_.clear();
        return published;
    } catch (...) {
        discard();
        throw;
    }
}

void WorkbookFile::discard() {
    workbook_.reset();
    if (unnamed_) {
        // An unnamed file goes with its last descriptor.
        unnamed_.reset();
        temp_path_.clear();
        return;
    }
    if (!temp_path_.empty()) {
        ::unlink(temp_path_.c_str());
        temp_path_.clear();
    }
}

}  // namespace ostprof::report
