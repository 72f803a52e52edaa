/*
 * Renders the recorded lists of written and failed files as user-facing text, or as an exception
 * when a failure was recorded; nothing here changes the lists.
 */
#include "utils/output_files.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/exceptions.h"

namespace ostprof {

std::string OutputFiles::summary() const {
    std::string text = "Written: ";
    text += written_.empty() ? std::string("none") : fmt::format("{}", fmt::join(written_, ", "));
    text += ". Not written: ";
    if (failed_.empty()) text += "none";
    for (size_t i = 0; i < failed_.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{} ({})", failed_[i].what, failed_[i].reason);
    }
    text += ".";
    return text;
}

std::string OutputFiles::kept_text() const {
    if (written_.empty()) return "No file was written before the interrupt.";
    return fmt::format("Files kept before the interrupt: {}.", fmt::join(written_, ", "));
}

// No failure means a quiet return, even when nothing was written either, so call it after the last
// file is recorded.
void OutputFiles::finish() const {
    if (all_written()) return;
    throw OstprofError("Not every output file was written. " + summary());
}

}  // namespace ostprof
