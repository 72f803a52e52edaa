#include "utils/value.h"

#include "utils/number_format.h"

namespace ostprof {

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
