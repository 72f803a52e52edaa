// Event and field names of three kernel trace points, for use with
// get_field and get_field_exp.
#pragma once

#include <string>
#include <vector>

namespace corvo {

// Fields every trace point has.
struct PointerCommData {
    // These strings are the kernel's own spelling of the fields and serve as lookup keys, so they
    // must match it to the letter.
    static constexpr const char* COMMON_TYPE = "common_type";
    static constexpr const char* COMMON_FLAGS = "common_flags";
    static constexpr const char* COMMON_PREEMPT_COUNT = "common_preempt_count";
    static constexpr const char* COMMON_PID = "common_pid";
    // Returns a fresh vector on each call, so the derived tables can append to it without changing
    // one another.
    static std::vector<std::string> common_fields() {
        return {COMMON_TYPE, COMMON_FLAGS, COMMON_PREEMPT_COUNT, COMMON_PID};
    }
};

// Inheriting makes the common names reachable through the event's own table, as in
// NetNetifRx::COMMON_PID.
struct NetNetifRx : PointerCommData {
    // The event is named as perf does it, with the subsystem before the colon and the trace point
    // after it.
    static constexpr const char* EVENT_NAME = "net:netif_rx";
    static constexpr const char* NAME = "name";
    static constexpr const char* SKBADDR = "skbaddr";
    static constexpr const char* LEN = "len";
    // The common fields come first and the event's own follow: 4 + 3 = 7 names, with "name" at
    // index 4.
    static std::vector<std::string> field_names() {
        auto f = common_fields();
        f.insert(f.end(), {NAME, SKBADDR, LEN});
        return f;
    }
};

struct SkebSkbCopyDatagramIovec : PointerCommData {
    static constexpr const char* EVENT_NAME = "skb:skb_copy_datagram_iovec";
    static constexpr const char* SKBADDR = "skbaddr";
    static constexpr const char* LEN = "len";
    // Gives 4 + 2 = 6 names. Here "skbaddr" is at index 4 but in NetNetifRx at index 5, so find a
    // field by its name and not by its position.
    static std::vector<std::string> field_names() {
        auto f = common_fields();
        f.insert(f.end(), {SKBADDR, LEN});
        return f;
    }
};

struct NetApiGroReceiveEntry : PointerCommData {
    static constexpr const char* EVENT_NAME = "net:napi_gro_receive_entry";
    static constexpr const char* NAME = "name";
    static constexpr const char* NAPI_ID = "napi_id";
    static constexpr const char* QUEUE_MAPPING = "queue_mapping";
    static constexpr const char* SKBADDR = "skbaddr";
    static constexpr const char* VLAN_TAGGED = "vlan_tagged";
    static constexpr const char* VLAN_PROTO = "vlan_proto";
    static constexpr const char* VLAN_TCI = "vlan_tci";
    static constexpr const char* PROTOCOL = "protocol";
    static constexpr const char* IP_SUMMED = "ip_summed";
    static constexpr const char* HASH = "hash";
    static constexpr const char* L4_HASH = "l4_hash";
    static constexpr const char* LEN = "len";
    static constexpr const char* DATA_LEN = "data_len";
    static constexpr const char* TRUESIZE = "truesize";
    static constexpr const char* MAC_HEADER_VALID = "mac_header_valid";
    static constexpr const char* MAC_HEADER = "mac_header";
    static constexpr const char* NR_FRAGS = "nr_frags";
    static constexpr const char* GSO_SIZE = "gso_size";
    static constexpr const char* GSO_TYPE = "gso_type";
    // Gives 4 + 19 = 23 names, ending with "gso_type" at index 22. The list is kept by hand, so a
    // constant added above is missing from the result until it is added here as well.
    static std::vector<std::string> field_names() {
        auto f = common_fields();
        f.insert(f.end(), {NAME, NAPI_ID, QUEUE_MAPPING, SKBADDR, VLAN_TAGGED, VLAN_PROTO, VLAN_TCI, PROTOCOL,
                           IP_SUMMED, HASH, L4_HASH, LEN, DATA_LEN, TRUESIZE, MAC_HEADER_VALID, MAC_HEADER, NR_FRAGS,
                           GSO_SIZE, GSO_TYPE});
        return f;
    }
};

// The three tables under their names.
struct PointerEvt {
    using NetNetifRx = corvo::NetNetifRx;
    using SkebSkbCopyDatagramIovec = corvo::SkebSkbCopyDatagramIovec;
    using NetApiGroReceiveEntry = corvo::NetApiGroReceiveEntry;
};

}  // namespace corvo
