/*
 * Finds, reads and validates the YAML config file. The constructor picks the path, refuses
 * symbolic links, reads a bounded amount of text and stores the parsed root in document_; parse
 * then turns that root into a CollectConfig. When the default file is missing, the path is a link
 * or the document is empty, document_ stays null and parse works from an empty mapping. Read and
 * syntax errors are thrown as std::runtime_error.
 */
#include "utils/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <fmt/core.h>

#include <cerrno>
#include <stdexcept>

#include "utils/config_schema.h"
#include "utils/logger.h"
#include "utils/os_error.h"
#include "utils/public_method.h"
#include "utils/yaml_scalar.h"

namespace ostprof {

namespace fs = std::filesystem;

namespace {

const Logger& config_logger() {
    static const Logger& l = get_logger("utils.config");
    return l;
}

}  // namespace

fs::path executable_directory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path(ec);
    // On failure, for instance when the running binary was deleted, the link target is used as it
    // was read.
    fs::path resolved = fs::canonical(exe, ec);
    return (ec ? exe : resolved).parent_path();
}

#ifndef OSTPROF_CONFIG_DIR_FROM_BIN
#error "OSTPROF_CONFIG_DIR_FROM_BIN must be defined by the build"
#endif

fs::path installed_config_directory(const fs::path& program_directory) {
    // Works on the text of the path, without touching the disk: "/opt/x/bin" joined with "../etc"
    // would become "/opt/x/etc".
    return (program_directory / OSTPROF_CONFIG_DIR_FROM_BIN).lexically_normal();
}

fs::path default_config_file(const fs::path& program_directory) {
    const fs::path beside = program_directory / "config.yaml";
    struct stat st {};
    if (::stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
    const fs::path installed = installed_config_directory(program_directory);
    // The directory is enough here: if its config.yaml is absent, the caller still gets that path
    // to name in its message.
    if (::stat(installed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return installed / "config.yaml";
    return beside;
}

namespace {

std::runtime_error too_large(const std::string& path) {
    return std::runtime_error(fmt::format(
        "Config file {} is too large: a config file may hold at most 1 MiB ({} bytes).", path, CONFIG_FILE_MAX_BYTES));
}

std::string read_config_file(const std::string& path, bool& is_link) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // With O_NOFOLLOW, ELOOP is how open reports a link as the last part of the path; the
        // constructor then falls back to defaults.
        if (errno == ELOOP) {
            is_link = true;
            return {};
        }
        throw std::runtime_error(os_error_text(errno, path));
    }
    // Refused before reading: a huge file would take seconds and a
    // thousand times its size in memory to parse.
    struct stat st {};
    // Asks the open descriptor, so the size belongs to the file that is read. Exactly
    // CONFIG_FILE_MAX_BYTES is still accepted.
    if (::fstat(fd, &st) == 0 && st.st_size > static_cast<off_t>(CONFIG_FILE_MAX_BYTES)) {
        ::close(fd);
        throw too_large(path);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            // The file may grow after the size check.
            if (text.size() > CONFIG_FILE_MAX_BYTES) {
                ::close(fd);
                throw too_large(path);
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // Saved first, because close may change errno. An interrupted read (EINTR) skips this
            // branch and is tried again.
            int err = errno;
            ::close(fd);
            throw std::runtime_error(os_error_text(err, path));
        }
    }
    ::close(fd);
    return text;
}

}  // namespace

struct ConfigParser::Document {
    YAML::Node root;
};

ConfigParser::ConfigParser(const std::optional<std::string>& config_path, const fs::path& program_directory) {
    std::string path;
    if (config_path && !config_path->empty()) {
        path = *config_path;
    } else {
        path = default_config_file(program_directory).string();
        struct stat st {};
        // stat follows links, so a link to a regular file passes here and is refused below. A path
        // given by the caller gets no such fallback.
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            config_logger().warning(
                "No config file is found. Please check whether {} is maliciously modified. Using default config to "
                "collect.",
                path);
            path_ = "config.yaml";
            return;
        }
    }
    path_ = path;

    bool is_link = false;
    try {
        SafeFileHandler::symbolic_link(path);
    } catch (const SymbolicLinkException&) {
        is_link = true;
    }
    // The file is opened without following a link, so a link swapped in
    // after the check is refused as well.
    std::string text;
    if (!is_link) text = read_config_file(path, is_link);
    if (is_link) {
        config_logger().warning("{} is a soft link file. Using default config to collect.", path);
        return;
    }

    std::vector<YAML::Node> documents;
    try {
        // LoadAll instead of Load, which would take the first document and leave the others
        // unnoticed.
        documents = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path, e.what()));
    }
    if (documents.size() > 1) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: expected a single document", path));
    }
    if (documents.empty()) return;
    YAML::Node root = documents.front();
    try {
        if (is_empty_yaml_document(root)) return;
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path, e.what()));
    }
    if (!root.IsMap()) {
        std::string kind;
        try {
            // Resolving the node may throw; the message then calls the value a "str".
            kind = yaml_kind_name(resolve_yaml_node(root).kind);
        } catch (const std::runtime_error&) {
            kind = "str";
        }
        throw std::runtime_error(
            fmt::format("The top level of {} must be a mapping of sections, but it is a {}.", path, kind));
    }
    document_ = std::make_unique<Document>(Document{root});
}

// Placed here because destroying document_ needs the complete Document, which is defined above.
ConfigParser::~ConfigParser() = default;

CollectConfig ConfigParser::parse() const {
    CollectConfig config;
    try {
        config = read_collect_config(document_ ? document_->root : YAML::Node(YAML::NodeType::Map));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path_, e.what()));
    } catch (const YamlValueError& e) {
        throw std::runtime_error(fmt::format("{} is not a valid YAML file: {}", path_, e.what()));
    }
    // Set last, since the assignment above replaces the whole config.
    config.path = path_;
    return config;
}

}  // namespace ostprof
