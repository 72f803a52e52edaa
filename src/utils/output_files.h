// The files one command was to write and what became of each. A command
// that could not write one of them ends with failure (status 1) and one
// line saying which files were written and which were not; one that is
// interrupted while saving says which files it kept.
#pragma once

#include <string>
#include <vector>

namespace ostprof {

class OutputFiles {
public:
    void written(std::string path) { written_.push_back(std::move(path)); }
    // `what` names the file (its path, or its kind and directory when the
    // name was never made); `reason` says why it was not written.
    void failed(std::string what, std::string reason) { failed_.push_back({std::move(what), std::move(reason)}); }

    bool all_written() const { return failed_.empty(); }
    const std::vector<std::string>& written_files() const { return written_; }

    // "Written: a, b. Not written: c (reason)." ("none" for an empty list).
    std::string summary() const;
    // For an interrupt: "Files kept before the interrupt: a, b." or "No file
    // was written before the interrupt."
    std::string kept_text() const;
    // Throws OstprofError "Not every output file was written. {summary}"
    // when a file could not be written.
    void finish() const;

private:
    struct Failure {
        std::string what;
        std::string reason;
    };
    std::vector<std::string> written_;
    std::vector<Failure> failed_;
};

}  // namespace ostprof
