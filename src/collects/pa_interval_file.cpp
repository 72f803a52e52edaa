/*
 * Turns the summary of one interval into a JSON list of link bandwidths and writes it as a whole
 * file. The save function builds the summary tables, picks the protocol adapter table, joins its
 * rows with the configured topology by device name, and streams the resulting cells through the
 * JSON writer. Cells are gathered before the file is touched, so the writing step depends only on
 * that list and the timestamp. A summary that cannot be computed still produces a file, with an
 * empty data list.
 */
#include "collects/pa_interval_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <vector>

#include "report/data_processing/summary_metrics_processor.h"
#include "utils/atomic_file.h"
#include "utils/config.h"
#include "utils/define_constant.h"
#include "utils/json_text.h"
#include "utils/logger.h"
#include "utils/public_method.h"

namespace ostprof {

namespace {

const Logger& pa_interval_file_logger() { return get_logger("collects.data_saver"); }

using DN = DataNameConstants;

// One bandwidth cell of a link, with its labels.
struct LinkBandwidth {
    Value value;
    std::string numa;
    std::string device;
    std::string link;
    std::string direction;
    std::string path;
};

// Returns a reference into the given topology, valid only as long as that object. The static empty
// string gives an unknown field something to refer to after the call; such a cell is kept with an
// empty path.
const std::string& topology_field(const Topology& t, const std::string& field) {
    static const std::string empty;
    if (field == DN::IN_LINK0) return t.in_link0;
    if (field == DN::IN_LINK1) return t.in_link1;
    if (field == DN::IN_LINK2) return t.in_link2;
    if (field == DN::IN_LINK3) return t.in_link3;
    if (field == DN::OUT_LINK0) return t.out_link0;
    if (field == DN::OUT_LINK1) return t.out_link1;
    if (field == DN::OUT_LINK2) return t.out_link2;
    if (field == DN::OUT_LINK3) return t.out_link3;
    return empty;
}

std::vector<LinkBandwidth> link_bandwidths(const Table* pa, const PaTopologyConfig& config) {
    std::vector<LinkBandwidth> links;
    if (pa == nullptr || pa->empty()) return links;
    std::map<std::string, const Topology*> topology;
    // The map points into the configuration instead of copying it, and emplace keeps the first
    // entry when a device is configured twice.
    for (const auto& t : config.topology) topology.emplace(t.device, &t);
    const Row& header = pa->front();
    // Row 0 is the header, so a table with nothing else yields no links.
    for (size_t r = 1; r < pa->size(); ++r) {
        const Row& row = (*pa)[r];
        std::string device;
        // The device is looked up in a pass of its own because its column may stand after the
        // bandwidth columns. Both passes stop at the shorter of header and row, so a short row is
        // never read past its end.
        for (size_t c = 0; c < header.size() && c < row.size(); ++c) {
            if (header[c].to_text() == DN::PA_DEVICE) {
                std::string cell = row[c].to_text();
                // Only the text after the last blank names the device: a cell "a b pa1" gives
                // "pa1", and one without blanks is taken whole.
                size_t blank = cell.find_last_of(' ');
                device = blank == std::string::npos ? cell : cell.substr(blank + 1);
            }
        }
        auto topo = topology.find(device);
        // A row whose device is not in the topology is dropped, as it would have no node or paths
        // to label it with.
        if (topo == topology.end()) continue;
        for (size_t c = 0; c < header.size() && c < row.size(); ++c) {
            std::string column = header[c].to_text();
            auto attr = std::find_if(DN::PA_COLUMN_ATTR_MAP.begin(), DN::PA_COLUMN_ATTR_MAP.end(),
                                     [&](const auto& p) { return p.first == column; });
            if (attr == DN::PA_COLUMN_ATTR_MAP.end()) continue;
            const std::string& field = attr->second;
            std::string path = topology_field(*topo->second, field);
            std::string lower = path;
            // The search uses a lowered copy, so the label keeps the configured spelling. The cast
            // to unsigned char is needed because tolower is undefined for negative char values.
            for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (config.filt_h2d_d2h &&
                (lower.find(DN::H2D) != std::string::npos || lower.find(DN::D2H) != std::string::npos)) {
                continue;
            }
            // The link is the last character of the field name and the direction is what precedes
            // its first underscore: a field spelled "in_link0" would give "0" and "in".
            links.push_back({row[c], topo->second->numa, device, field.substr(field.size() - 1),
                             field.substr(0, field.find('_')), path});
        }
    }
    return links;
}

void write_pa_file(std::ostream& out, int64_t timestamp, const std::vector<LinkBandwidth>& links) {
    JsonTextWriter w(out, 4);
    w.begin_object();
    w.key(DN::VERSION);
    w.string("1.0");
    w.key(DN::NAME);
    w.string(DN::QRLK_BANDWIDTH);
    w.key(DN::DESC);
    w.string(DN::PA_DESC);
    w.key(DN::TIMESTAMP);
    w.integer(timestamp);
    w.key(DN::DATA_LIST);
    w.begin_array();
    for (const auto& link : links) {
        w.begin_object();
        w.key(DN::VALUE);
        w.value(link.value);
        w.key(DN::LABEL);
        w.begin_object();
        w.key(DN::LOWER_NUMA);
        w.string(link.numa);
        w.key(DN::LOWER_DEVICE);
        w.string(link.device);
        w.key(DN::LINK);
        w.string(link.link);
        w.key(DN::DIRECTION);
        w.string(link.direction);
        w.key(DN::PATH);
        w.string(link.path);
        w.end_object();
        w.end_object();
    }
    w.end_array();
    w.end_object();
    w.flush();
}

}  // namespace

void save_pa_interval_json(const ResultDocument& document, const CollectConfig* config,
                           const std::optional<std::string>& output, double timestamp) {
    if (config == nullptr || !config->pa_topology.save_pa_interval_data) return;
    // Declared outside the try because the table pointer taken below refers into it, and because
    // it stays empty when the processing throws.
    report::SummaryResult statistics;
    try {
        statistics = report::SummaryMetricsProcessor(document).processing_summary_data();
    } catch (const std::exception& e) {
        print_exception_warning(pa_interval_file_logger(), e);
    }
    const Table* pa = nullptr;
    for (const auto& [category, groups] : statistics) {
        for (const auto& [name, table] : groups) {
            // The first table of that name wins; later ones in other groups are ignored.
            if (name == DN::PA && pa == nullptr) pa = &table;
        }
    }
    const std::vector<LinkBandwidth> links = link_bandwidths(pa, config->pa_topology);
    const int64_t micros = PublicMethod::convert_to_16bit_timestamp(timestamp);
    // Replaced whole, so a reader polling the file never sees half of it;
    // the file keeps the permissions it has (a new one is private to the
    // owner), and a symbolic link in its place is refused, not followed.
    try {
        const std::string path = output_file_path(output, "pa_data.json");
        mode_t mode = 0600;
        struct stat existing {};
        // lstat looks at the entry itself, so a symbolic link does not pass its target's mode on.
        // The mask drops the file type bits: 0100644 becomes 0644.
        if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
        write_file_atomically(
            path, mode, [&](std::ostream& out) { write_pa_file(out, micros, links); }, ExistingFile::Replace);
    } catch (const std::exception& e) {
        pa_interval_file_logger().error("Error saving data: {}", e.what());
    }
}

}  // namespace ostprof
