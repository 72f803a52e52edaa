// The error types that carry a code and a text to the dispatcher, the tables
// of error codes, and the helpers that log an error with its stack trace.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostprof {

class Logger;

// Exit statuses of the program.
struct CommonError {
    static constexpr int SUCCESS = 0;
    static constexpr int FAIL = 1;
};

// Codes of rejected options and inputs.
struct ParamsCheckErrorInfo {
    static constexpr const char* INTERVAL_ERROR = "10000000";
    static constexpr const char* DURATION_ERROR = "10000010";
    static constexpr const char* DURATION_INTERVAL_ERROR = "10000011";
    static constexpr const char* PID_ERROR = "10000020";
    static constexpr const char* DIRECTORY_ERROR = "10000030";
    static constexpr const char* INPUT_ERROR = "10000040";
    static constexpr const char* APP_NAME_ERROR = "10000050";
    static constexpr const char* WORKLOAD_RUN_ERROR = "10000060";
};

// Codes of report and application-log errors.
struct ReportErrorInfo {
    static constexpr const char* FILE_NOT_FOUND_ERROR = "10000060";
    static constexpr const char* JSON_DECODE_ERROR = "10000070";
    static constexpr const char* PARSER_NOT_SUPPORTED_ERROR = "10000100";
    static constexpr const char* MALFORMED_ERROR = "10000110";
    static constexpr const char* EMPTY_CONTENT_ERROR = "10000120";
    static constexpr const char* DUPLICATE_HEADER_ERROR = "10000130";
    static constexpr const char* EMPTY_HEADER_ERROR = "10000140";
    static constexpr const char* EMPTY_DATA_COL_ERROR = "10000150";
    static constexpr const char* DUPLICATE_TIMESTAMP_ERROR = "10000160";
    static constexpr const char* INVALID_TIME_FORMAT_ERROR = "10000170";
    static constexpr const char* INVALID_HEADER_TAG_ERROR = "10000180";
    static constexpr const char* INVALID_HEADER_TYPE_ERROR = "10000190";
    static constexpr const char* INVALID_HEADER_FORMAT_ERROR = "10000200";
    static constexpr const char* INVALID_KPI_DATA_TYPE = "10000210";
    static constexpr const char* DUPLICATE_COL_NAME_ERROR = "10000220";
    static constexpr const char* DUPLICATE_LEVEL_OR_INFORMATION_TAG = "10000230";
    static constexpr const char* INVALID_LEVEL_ERROR = "10000240";
};

// Return addresses of a call stack, innermost first; turned into text only
// when it is printed.
struct StackFrames {
    std::vector<void*> addresses;
    static StackFrames capture(int skip = 0);
    // One frame per line with function, source line when known, and module.
    std::string to_string() const;
};

// Current call stack as text. `skip` frames of the caller's own are left out.
std::string current_stack_trace(int skip = 0);

// Base of every error type of the program. The stack is captured where the
// error is constructed, so the debug trace shows where it was raised.
class OstprofError : public std::runtime_error {
public:
    explicit OstprofError(const std::string& text);
    std::string stack_trace() const { return frames_.to_string(); }

private:
    StackFrames frames_;
};

// An error that carries an eight-digit code text (optional) for its
// handlers and an `info` text, which is also its message. The dispatcher
// prints only `info`.
class CodedError : public OstprofError {
public:
    CodedError(std::optional<std::string> error_code, std::string info)
        : OstprofError(info), error_code(std::move(error_code)), info(std::move(info)) {}
    std::optional<std::string> error_code;
    std::string info;
};

// A rejected option or input.
class ParamsCheckException : public CodedError {
public:
    ParamsCheckException(std::optional<std::string> error_code, std::string info)
        : CodedError(std::move(error_code), std::move(info)) {}
};

// A collection that cannot produce a result.
class CollectError : public CodedError {
public:
    CollectError(std::optional<std::string> error_code, std::string info)
        : CodedError(std::move(error_code), std::move(info)) {}
    explicit CollectError(std::string info) : CollectError(std::nullopt, std::move(info)) {}
};

// An interrupt (Ctrl+C, Ctrl+\ or the low-memory guard) while saving or
// reporting: the work is abandoned, nothing partial is kept.
class DataSavingError : public OstprofError {
public:
    static constexpr const char* MESSAGE =
        "Exit signal received during the data saving. The data will not be saved.";
    explicit DataSavingError(int signum) : OstprofError(MESSAGE), signum(signum) {}
    int signum;
};

// The stack trace of an error: the one captured at construction for our own
// errors, the current one otherwise.
std::string stack_trace_of(const std::exception& error);

// Log "Exception stack trace: %s" at debug, then the error's text at error or
// warning level.
void print_exception_error(const Logger& logger, const std::exception& error);
void print_exception_warning(const Logger& logger, const std::exception& error);

}  // namespace ostprof
