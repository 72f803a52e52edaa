// Writing a result document as the result file's JSON text.
#include <cstdio>
#include <ostream>
#include <sstream>

#include "report/hotspot_constants.h"
#include "report/result_file.h"
#include "utils/atomic_file.h"
#include "utils/define_constant.h"
#include "utils/public_method.h"

namespace ostprof {

namespace {

using DN = DataNameConstants;

// A field that is not set leaves out its key altogether instead of writing a null, so an
// architecture with nothing set becomes an empty object.
void write_architecture(JsonTextWriter& w, const SystemArchitecture& arch) {
    w.begin_object();
    if (arch.cpu_type) {
        w.key(DN::CPU_TYPE);
        w.string(*arch.cpu_type);
    }
    if (arch.model_name) {
        w.key(DN::MODEL_NAME);
        w.string(*arch.model_name);
    }
    if (arch.vendor_id) {
        w.key(DN::VENDOR_ID);
        w.string(*arch.vendor_id);
    }
    // The test asks whether a value is present, not whether it is true: a stored false is still
    // written as false.
    if (arch.hyper_thread) {
        w.key(DN::HYPTER_THREAD);
        w.boolean(*arch.hyper_thread);
    }
    if (arch.cpu_num) {
        w.key(DN::CPU_NUM);
        w.integer(*arch.cpu_num);
    }
    if (arch.simulated_machine) {
        w.key(SIMULATED_MACHINE_KEY);
        w.string(*arch.simulated_machine);
    }
    w.end_object();
}

// Writes an object of two members: the array of column names, then an object that maps each
// entry's key to its array of rows. Row lengths are not compared with the header here.
void write_table(JsonTextWriter& w, const ResultTable& table) {
    w.begin_object();
    w.key(DN::HEADER);
    w.begin_array();
    for (const auto& name : table.header) w.string(name);
    w.end_array();
    w.key(DN::DATA);
    w.begin_object();
    for (const auto& entry : table.data) {
        w.key(entry.key);
        w.begin_array();
        for (const Row& row : entry.rows) {
            w.begin_array();
            for (const Value& cell : row) w.value(cell);
            w.end_array();
        }
        w.end_array();
    }
    w.end_object();
    w.end_object();
}

void write_hotspot(JsonTextWriter& w, const std::vector<HotspotRecord>& hotspot, const std::string& unit) {
    w.begin_object();
    // With no records the unit is dropped too, and the result is an empty object. The key of the
    // section itself is written by the caller, so it is present either way.
    if (!hotspot.empty()) {
        w.key(HotspotUnit::KEY);
        w.string(unit);
        w.key(DN::HOTSPOT_C);
        w.begin_object();
        for (const auto& record : hotspot) {
            w.key(record.key);
            w.begin_object();
            for (const auto& entry : record.entries) {
                w.key(entry.id);
                // Each entry is a flat array whose fields are known only by position, so
                // reordering these calls changes the format.
                w.begin_array();
                w.integer(entry.pid);
                w.integer(entry.tid);
                w.string(entry.command);
                w.string(entry.module);
                w.string(entry.function);
                w.string(entry.type);
                // A chain adds two neighbouring elements, its caller array and its period, without
                // an object around them. After the six fixed fields, chain i therefore sits at
                // indexes 6 + 2i and 7 + 2i; an entry with two chains has ten elements.
                for (const auto& chain : entry.chains) {
                    w.begin_array();
                    for (const auto& caller : chain.callers) w.string(caller);
                    w.end_array();
                    w.integer(chain.period);
                }
                w.end_array();
            }
            w.end_object();
        }
        w.end_object();
    }
    w.end_object();
}

}  // namespace

void write_result_document(std::ostream& out, const ResultDocument& document, const WriteCheckpoint& checkpoint) {
    JsonTextWriter w(out, 4, checkpoint);
    w.begin_object();
    w.key(DN::COMMAND);
    w.begin_array();
    for (const auto& word : document.command) w.string(word);
    w.end_array();
    w.key(DN::SYSTEM_ARCHITECTURE);
    write_architecture(w, document.system_architecture);
    // Category names become keys of the outermost object, beside the fixed ones, so a category
    // that shares a name with one of those would produce a duplicate key.
    for (const auto& category : document.categories) {
        w.key(category.name);
        w.begin_object();
        for (const auto& table : category.tables) {
            w.key(table.name);
            write_table(w, table);
        }
        w.end_object();
    }
    w.key(DN::HOTSPOT);
    write_hotspot(w, document.hotspot, document.hotspot_unit);
    w.end_object();
    // Comes after the outermost object is closed, so that the full text is in `out` on return;
    // dump_result_document reads its stream straight afterwards.
    w.flush();
}

std::string dump_result_document(const ResultDocument& document) {
    std::ostringstream out;
    write_result_document(out, document);
    return out.str();
}

std::string save_result_file(const std::optional<std::string>& output, const ResultDocument& document,
                             const WriteCheckpoint& checkpoint) {
    // The lambda holds the document and the checkpoint by reference, so it has to run before this
    // function returns. The checkpoint is passed twice: to the JSON writer inside the lambda and
    // to the saving function.
    return PublicMethod::save_json_output(
        output, "report", [&](std::ostream& out) { write_result_document(out, document, checkpoint); }, checkpoint);
}

}  // namespace ostprof
