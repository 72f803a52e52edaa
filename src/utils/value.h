// The one cell value type shared by collectors, the result file, the summary
// code, the terminal tables and the workbook. Integers and doubles stay
// distinct from end to end, so a count written as 12 is never read back as 12.0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostprof {

// Absent is the null of the result file (an operand that does not exist).
struct Absent {
    friend bool operator==(const Absent&, const Absent&) { return true; }
};

class Value {
public:
    using Storage = std::variant<Absent, bool, int64_t, double, std::string>;

    Value() = default;
    Value(Absent) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<int64_t>(i)) {}
    Value(long i) : v_(static_cast<int64_t>(i)) {}
    Value(long long i) : v_(static_cast<int64_t>(i)) {}
    Value(unsigned u) : v_(static_cast<int64_t>(u)) {}
    // A count beyond the integer range is kept as the nearest double rather
    // than wrapped to a negative integer.
    Value(unsigned long u) : Value(static_cast<unsigned long long>(u)) {}
    Value(unsigned long long u);
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(char* s) : v_(std::string(s)) {}
    // Any other pointer would silently become a boolean.
    template <typename T>
    Value(T*) = delete;
    Value(std::nullptr_t) = delete;
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}

    bool is_absent() const { return std::holds_alternative<Absent>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_int() const { return std::holds_alternative<int64_t>(v_); }
    bool is_double() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }

    bool as_bool() const { return std::get<bool>(v_); }
    int64_t as_int() const { return std::get<int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    const std::string& as_string() const { return std::get<std::string>(v_); }

    // Numeric view: integers widen to double, booleans count as 0/1, anything
    // else has no number.
    std::optional<double> number() const;

    // Text as the terminal tables and workbook show it: integers plainly,
    // doubles in shortest round-trip form, booleans as True/False, absent as
    // the empty text.
    std::string to_text() const;

    const Storage& storage() const { return v_; }
    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    Storage v_;
};

// The one rule for adding cells: two integers give an integer, anything
// with a double gives a double; booleans count as the integers 0 and 1;
// texts and absent values have no number and add nothing. An integer sum
// that would leave the 64-bit range continues as a double.
class ValueSum {
public:
    ValueSum() = default;
    // A sum that starts at `first` itself (a double keeps its sign of zero).
    explicit ValueSum(const Value& first);
    void add(const Value& v);
    // The integer 0 when nothing numeric was added.
    Value value() const { return is_double_ ? Value(d_) : Value(i_); }
    // The same, except that cells which were all absent (a count the
    // machine could not take) sum to absent rather than to 0.
    Value value_or_missing() const { return missing_ && !numeric_ ? Value(Absent{}) : value(); }

private:
    void add_integer(int64_t v);
    bool is_double_ = false;
    bool numeric_ = false;
    bool missing_ = false;
    int64_t i_ = 0;
    double d_ = 0.0;
};

// a + b under the rule above.
Value add_values(const Value& a, const Value& b);

using Row = std::vector<Value>;
// A table is a list of rows whose first row is the header.
using Table = std::vector<Row>;

}  // namespace ostprof
