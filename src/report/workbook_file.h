// An xlsx workbook on its way to a file that appears whole or not at all.
// The workbook library writes into a file of mode 0600 without a name in
// the final directory where the file system allows it (a run killed while
// saving leaves nothing), else under a temporary name beside the final one
// (an empty file of mode 0600 reserved first, so the workbook is never
// readable by others and never lands on a file or link someone else put
// there); only a complete, synced file takes its name, and never in place
// of an existing file (a taken "{name}.xlsx" gives "{name}_1.xlsx" and so
// on). Destroying the object before publish(), or a failure inside it,
// removes the temporary file. Shared by the report and comparison
// workbooks.
#pragma once

#include <memory>
#include <string>

#include "utils/json_text.h"
#include "utils/unique_handles.h"

struct lxw_workbook;

namespace ostprof::report {

class WorkbookFile {
public:
    // Reserves the temporary file and opens the workbook on it; with
    // `constant_memory` each sheet's rows go to disk as they are written
    // (every sheet must then be written top to bottom). Throws when either
    // step fails, leaving nothing behind.
    WorkbookFile(std::string final_path, bool constant_memory);
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    lxw_workbook* get() const { return workbook_.get(); }
    // The name asked for.
    const std::string& path() const { return path_; }

    // `checkpoint`, then closes the workbook (the library writes the file),
    // sets mode 0600, syncs it, runs `checkpoint` again and gives the file
    // its name. Returns the name it was published under. Throws on failure,
    // after which nothing is left.
    std::string publish(const WriteCheckpoint& checkpoint);

    // Drops the unpublished workbook and its temporary file.
    void discard();

private:
    struct WorkbookFree {
        void operator()(lxw_workbook* workbook) const;
    };

    std::string path_;
    // Where the library writes until the file is complete; empty once
    // published or removed.
    std::string temp_path_;
    std::unique_ptr<lxw_workbook, WorkbookFree> workbook_;
    // The unnamed file the library writes into ("/proc/self/fd/N" in
    // temp_path_), when the file system offers one.
    UniqueFd unnamed_;
};

}  // namespace ostprof::report
