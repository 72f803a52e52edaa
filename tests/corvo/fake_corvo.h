// Test support: installs the scripted stand-in of the PMU and symbol
// libraries (build/lib/libfakecorvo.so) as the libraries the binding calls,
// and drives it. Any test of code that goes through the binding can use it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "corvo/loader.h"

namespace corvo_test {

class FakeCorvo {
public:
    static std::string library_path() { return std::string(OSTPROF_BIN_DIR) + "/../lib/libfakecorvo.so"; }

    // Makes the double the binding's libraries and gives it `script`.
    static void install(const nlohmann::json& script = nlohmann::json::object()) {
        std::string error;
        const std::string path = library_path();
        ASSERT_TRUE(corvo::load_native_libraries(path, path, &error)) << error;
        handle() = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
        ASSERT_NE(handle(), nullptr);
        set_script(script);
    }

    static void set_script(const nlohmann::json& script) {
        auto fn = reinterpret_cast<int (*)(const char*)>(dlsym(handle(), "FakeCorvoSetScript"));
        ASSERT_NE(fn, nullptr);
        ASSERT_EQ(fn(script.dump().c_str()), 0);
    }

    // Calls since the script was set, one per line.
    static std::string call_log() {
        auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle(), "FakeCorvoCallLog"));
        return fn != nullptr ? fn() : "";
    }

    static int count_calls(const std::string& call) {
        const std::string log = call_log();
        int n = 0;
        for (size_t pos = 0; (pos = log.find(call, pos)) != std::string::npos; pos += call.size()) ++n;
        return n;
    }

    // The attributes of the last PmuOpen as the library saw them.
    static nlohmann::json last_attr() {
        auto fn = reinterpret_cast<const char* (*)()>(dlsym(handle(), "FakeCorvoLastAttr"));
        return nlohmann::json::parse(fn != nullptr ? fn() : "null");
    }

    static int live_arrays() {
        auto fn = reinterpret_cast<int (*)()>(dlsym(handle(), "FakeCorvoLiveArrays"));
        return fn != nullptr ? fn() : -1;
    }

private:
    static void*& handle() {
        static void* h = nullptr;
        return h;
    }
};

}  // namespace corvo_test
