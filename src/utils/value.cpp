/*
 * Converts cell values to numbers and text, and adds them up. A ValueSum counts in i_ until a
 * double arrives or the integer sum overflows; then the total moves to d_ and stays a double.
 * add_values runs two cells through one such sum.
 */
#include "utils/value.h"

#include "utils/number_format.h"

namespace ostprof {

Value::Value(unsigned long long u) {
    if (u > static_cast<unsigned long long>(INT64_MAX)) {
        v_ = static_cast<double>(u);
    } else {
        v_ = static_cast<int64_t>(u);
    }
}

std::optional<double> Value::number() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::string Value::to_text() const {
    struct Visitor {
        std::string operator()(Absent) const { return {}; }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return format_double(d); }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Visitor{}, v_);
}

}  // namespace ostprof

namespace ostprof {

void ValueSum::add_integer(int64_t v) {
    if (is_double_) {
        d_ += static_cast<double>(v);
        return;
    }
    int64_t sum = 0;
    // The result goes to a separate variable, so after an overflow i_ still holds the old total
    // for the conversion below.
    if (__builtin_add_overflow(i_, v, &sum)) {
        is_double_ = true;
        d_ = static_cast<double>(i_) + static_cast<double>(v);
        return;
    }
    i_ = sum;
}

ValueSum::ValueSum(const Value& first) {
    // Taken over directly, because adding -0.0 to a starting 0.0 would give 0.0 and lose the sign.
    if (first.is_double()) {
        is_double_ = true;
        numeric_ = true;
        d_ = first.as_double();
    } else {
        add(first);
    }
}

void ValueSum::add(const Value& v) {
    if (v.is_absent()) {
        missing_ = true;
        return;
    }
    if (v.is_number() || v.is_bool()) numeric_ = true;
    if (v.is_double()) {
        // Carries the integer total over once, at the switch: 3 followed by 0.5 gives 3.5.
        if (!is_double_) d_ = static_cast<double>(i_);
        is_double_ = true;
        d_ += v.as_double();
    } else if (v.is_int()) {
        add_integer(v.as_int());
    } else if (v.is_bool()) {
        add_integer(v.as_bool() ? 1 : 0);
    }
}

Value add_values(const Value& a, const Value& b) {
    ValueSum sum(a);
    sum.add(b);
    return sum.value();
}

}  // namespace ostprof
