// The result file {time}_report.json: the one writer that turns a result
// document into its JSON text, and the one loader that reads such a text
// back. The loader is strict: it reads the whole text in one pass into a
// ResultDocument and refuses anything that is not a result file with one
// line naming the file and the place (key path and line); nothing partial
// is ever returned. Numbers keep their kind and their bits: integers stay
// integers, doubles stay doubles, and a saved, loaded and saved-again
// document gives the same bytes.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "report/result_document.h"
#include "utils/exceptions.h"
#include "utils/json_text.h"

namespace ostprof {

// Writes the document's JSON text (four-blank indentation).
void write_result_document(std::ostream& out, const ResultDocument& document, const WriteCheckpoint& checkpoint = {});
std::string dump_result_document(const ResultDocument& document);

// Writes "{time}_report.json" (UTC+8 time text) into `output`, or the
// current directory, with mode 0600 and never over an existing file; prints
// "Data saved successfully at {path}" and returns the path. An interrupt
// (DataSavingError from `checkpoint`) is passed on; any other failure
// becomes CollectError "Error saving data: {e}". No partial file is left.
std::string save_result_file(const std::optional<std::string>& output, const ResultDocument& document,
                             const WriteCheckpoint& checkpoint = {});

// A text or file that is not a result file. The message is one line:
// "Invalid JSON file {file}: line L, column C: {problem}" for text that is
// not JSON, "Invalid result file {file}: {key path} (line L): {problem}"
// for JSON that is not a result document.
class ResultFileError : public OstprofError {
public:
    using OstprofError::OstprofError;
};

// Parses the text of a result file; `file` names it in errors. `checkpoint`
// is called every few thousand values and may throw to abandon the load.
ResultDocument parse_result_document(std::string_view text, const std::string& file,
                                     const WriteCheckpoint& checkpoint = {});

// Reads a result file from disk.
struct DataLoader {
    // The document of the file at `path`. A file that does not exist is
    // logged as "The file was not found in {path}" and gives nothing; a file
    // that is not a result file throws ResultFileError; an interrupt while
    // loading (DataSavingError) is logged at debug level as "Received exit
    // signal during the load json file" and passed on; other read errors are
    // passed on.
    static std::optional<ResultDocument> load_json_data(const std::string& path);
};

}  // namespace ostprof
