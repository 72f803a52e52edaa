// Bounded fuzzing of the readers of untrusted input: the result loader,
// each application log parser, the general template and the configuration
// reader. Each target takes the fixture files of its kind as the corpus,
// mutates them with a seeded random source (bytes flipped, inserted and
// removed, pieces repeated or cut, tokens of the format spliced in) a fixed
// number of times, and hands every mutated text to the reader. A reader
// may refuse the text with its own error, never crash, hang or throw
// anything else; run under AddressSanitizer (make SANITIZE=1) any read
// outside a buffer is reported too. The seeds and the inputs that once
// crashed a target are fixtures under tests/fixtures/fuzz.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "application/application_parsers.h"
#include "application/general_template.h"
#include "report/result_file.h"
#include "support/capture.h"
#include "utils/config.h"
#include "utils/exceptions.h"
#include "utils/platform_test_support.h"

namespace ostprof {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(OSTPROF_FIXTURES_DIR);
const fs::path kFuzz = kFixtures / "fuzz";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct TargetSeeds {
    size_t per_seed = 0;
    std::vector<uint64_t> seeds;
};

// The seeds file: "name count seed..." per line, "#" comments.
std::map<std::string, TargetSeeds> read_seeds() {
    std::map<std::string, TargetSeeds> out;
    std::istringstream in(read_all(kFuzz / "seeds.txt"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        TargetSeeds target;
        words >> name >> target.per_seed;
        for (uint64_t seed; words >> seed;) target.seeds.push_back(seed);
        out[name] = target;
    }
    return out;
}

class Mutator {
public:
    Mutator(uint64_t seed, std::vector<std::string> tokens) : random_(seed), tokens_(std::move(tokens)) {}

    std::string operator()(std::string text) {
        const size_t steps = 1 + pick(4);
        for (size_t i = 0; i < steps; ++i) step(text);
        return text;
    }

private:
    size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(random_() % n); }

    // Mostly printable bytes: a text must pass the UTF-8 check to reach a
    // parser at all; now and then any byte.
    char byte() {
        if (pick(8) == 0) return static_cast<char>(pick(256));
        return static_cast<char>(32 + pick(95));
    }

    void step(std::string& text) {
        const size_t at = pick(text.size() + 1);
        switch (pick(8)) {
            case 0:
                if (!text.empty()) text[pick(text.size())] = byte();
                break;
            case 1: text.insert(at, 1, byte()); break;
            case 2: text.erase(at, 1 + pick(16)); break;
            case 3: {  // a piece repeated
                const size_t len = std::min(text.size() - at, 1 + pick(64));
                text.insert(at, text.substr(at, len));
                break;
            }
            case 4: text.resize(at); break;
            case 5:
            case 6: text.insert(at, tokens_[pick(tokens_.size())]); break;
            default: {  // a digit run made long or a number made huge
                const size_t digit = text.find_first_of("0123456789", at);
                if (digit != std::string::npos) text.insert(digit, std::string(1 + pick(400), '9'));
                break;
            }
        }
    }

    std::mt19937_64 random_;
    std::vector<std::string> tokens_;
};

std::vector<std::string> files_of(const std::vector<fs::path>& dirs) {
    std::vector<std::string> files;
    for (const fs::path& dir : dirs) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs `read` on every kept crash input of `target`, then on the mutations
// of every corpus file, seed after seed. `read` returns normally or throws
// one of the errors the reader is allowed to throw.
void fuzz(const std::string& target, const std::vector<std::string>& corpus, const std::vector<std::string>& tokens,
          const std::function<void(const std::string&)>& read) {
    const auto seeds = read_seeds();
    ASSERT_TRUE(seeds.count(target)) << "no seeds for " << target;
    ASSERT_FALSE(corpus.empty());
    testing::LogCapture quiet;  // readers warn about much of what they get
    if (fs::is_directory(kFuzz / "found" / target)) {
        for (const std::string& found : files_of({kFuzz / "found" / target})) {
            SCOPED_TRACE(found);
            read(read_all(found));
        }
    }
    std::vector<std::string> texts;
    for (const std::string& file : corpus) texts.push_back(read_all(file));
    size_t inputs = 0;
    for (uint64_t seed : seeds.at(target).seeds) {
        Mutator mutate(seed, tokens);
        for (size_t i = 0; i < seeds.at(target).per_seed; ++i) {
            const std::string& base = texts[i % texts.size()];
            const std::string text = mutate(base);
            SCOPED_TRACE(fmt::format("{} seed {} input {} (from {})", target, seed, i, corpus[i % corpus.size()]));
            read(text);
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0u);
}

TEST(Fuzz, ResultLoaderRefusesOrReadsEveryMutatedResult) {
    const std::vector<std::string> corpus = {(kFixtures / "results" / "os_only.json").string(),
                                             (kFixtures / "app_logs" / "result_2025_03_01.json").string()};
    const std::vector<std::string> tokens = {"{", "}", "[", "]", "\"", ",", ":", "null", "true", "1e400", "-1e-400",
                                             "18446744073709551616", "\\u0000", "\\ud800", "\xEF\xBB\xBF", "\"command\"",
                                             "\"header\": []", "\"data\": {}", "\"Hotspot\": {}", "NaN", "-", "0.",
                                             "\n"};
    size_t loaded = 0;
    fuzz("result_loader", corpus, tokens, [&](const std::string& text) {
        try {
            parse_result_document(text, "fuzz.json");
            ++loaded;
        } catch (const ResultFileError&) {
        }
    });
    // Some mutations leave a valid result (a changed digit, a repeated row).
    EXPECT_GT(loaded, 0u);
}

// Writes `text` where a log reader takes it from: a file.
class LogFile {
public:
    LogFile() : path_((tree_.root() / "fuzz.log").string()) {}
    const std::string& write(const std::string& text) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
        return path_;
    }

private:
    platform_test::TempTree tree_;
    std::string path_;
};

const std::vector<std::string> kLogTokens = {
    "\n", "\r\n", " ", "[", "]", "(", ")", ": ", " - ", "[] - ", ",", ".", "T", "Z", "+08:00", "-99:99",
    "2025-03-01 10:00:00,123", "2025-02-30 25:61:61.999", "2025-03-01T02:00:00.123456Z", "99/99/99 99:99:99",
    "01 Mar 2025 10:00:00.123", "31 Foo 2025 10:00:00.000", "INFO", "WARN", "ERROR", "[Note]", "[System]",
    "[MY-010116] [Server] ", "# Time: ", "# Query_time: 12.5  Lock_time: 0.1", "SET timestamp=1;", "use db;",
    "select ", "/*", "*/", "LOG:", "1234:M ", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xEF\xBB\xBF"};

void fuzz_parser(const std::string& target, const std::string& dir,
                 const std::function<std::unique_ptr<application::ApplicationParser>()>& make) {
    LogFile file;
    const auto parser = make();
    fuzz(target, files_of({kFixtures / "app_logs" / dir}), kLogTokens, [&](const std::string& text) {
        try {
            application::ApplicationInfo info = parser->get_all({file.write(text)});
            application::ParsedLogs logs = std::move(info).convert2dict();
            for (const auto& [key, log] : logs) {
                // Every row views cells that are still alive.
                for (const auto& [time, rows] : log.data) {
                    ASSERT_FALSE(time.empty()) << key;
                    for (const auto& row : rows) {
                        for (std::string_view cell : row) (void)std::count(cell.begin(), cell.end(), '\0');
                    }
                }
            }
        } catch (const ParamsCheckException&) {
        }
    });
}

TEST(Fuzz, EveryLogParserRefusesOrReadsEveryMutatedLog) {
    using namespace application;
    fuzz_parser("mysql", "mysql", [] { return std::make_unique<MySqlParser>(); });
    fuzz_parser("mysql", "mysql57", [] { return std::make_unique<MySqlParser>(0); });
    fuzz_parser("redis", "redis", [] { return std::make_unique<RedisParser>(); });
    fuzz_parser("kafka", "kafka", [] { return std::make_unique<KafkaParser>(); });
    fuzz_parser("flink", "flink", [] { return std::make_unique<FlinkParser>(); });
    fuzz_parser("spark", "spark", [] { return std::make_unique<SparkParser>(); });
    fuzz_parser("openmerrow", "openmerrow", [] { return std::make_unique<OpenMerrowParser>(); });
}

TEST(Fuzz, GeneralTemplateRefusesOrReadsEveryMutatedFile) {
    platform_test::TempTree tree;
    const std::string path = (tree.root() / "fuzz.csv").string();
    const std::vector<std::string> tokens = {",", "\"", "\"\"", "\n", "\r\n", "TIME", "LEVEL", "INFORMATION",
                                             "(SUM)", "(AVG)", "(usd)", "1e400", "-1e-400", "abc", "NaN", "inf",
                                             "2025-03-01 10:00:00.5", "2025-13-45 10:00:00", ".", "+", "-",
                                             "\xEF\xBB\xBF"};
    fuzz("general", files_of({kFixtures / "app_logs" / "general"}), tokens, [&](const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        try {
            application::template_get_all({path});
        } catch (const ParamsCheckException&) {
        }
    });
}

TEST(Fuzz, ConfigurationReaderRefusesOrReadsEveryMutatedFile) {
    platform_test::TempTree tree;
    const std::string path = (tree.root() / "config.yaml").string();
    const std::vector<std::string> tokens = {":", ": ", "\n", "  ", "- ", "[", "]", "{", "}", "&a", "*a", "!!str",
                                             "~", "null", "true", "1e400", "-1", "0x10", "\"", "'", "#", "<<: *a",
                                             "---", "..."};
    fuzz("config", {(fs::path(OSTPROF_FIXTURES_DIR).parent_path().parent_path() / "config" / "config.yaml").string()},
         tokens, [&](const std::string& text) {
             std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
             try {
                 ConfigParser parser(path, tree.root());
                 parser.parse();
             } catch (const std::runtime_error&) {
             }
         });
}

}  // namespace
}  // namespace ostprof
