// Fault injection. A fault is a named misbehaviour with an optional value and
// filters; it is set per device from the command line or the control port and
// fires until cleared or until its count runs out.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json_util.h"

namespace kiv::sim {

enum class FaultScope {
    Reply,         // fires once per command-port reply (path filter)
    Stream,        // fires once per stream connection (channel filter)
    Notification,  // fires once per heartbeat or notification frame
    Listener,      // holds while set: the port refuses connections
};

struct FaultInfo {
    const char* name;
    FaultScope scope;
    enum class Value { None, Milliseconds, Count, Bytes, Status, Text, Variant, LengthField } value;
    long long default_value;  // for numeric values
    const char* help;
};

const std::vector<FaultInfo>& fault_catalogue();
const FaultInfo* find_fault(const std::string& name);

struct FaultSetting {
    std::string name;
    Json value;        // null: the fault's default
    std::string path;  // Reply faults: only targets that begin with it
    int channel = -1;  // Stream faults: only this channel (-1 any)
    int after = -1;    // Stream faults that act after some frames (-1 default)
    int count = -1;    // how often it fires; -1 until cleared
    int device = -1;   // command line only: which device (-1 every device)

    long long number() const;  // the value, or the catalogue default
    std::string text() const;  // the value as text, or "" when none
};

// "NAME[=VALUE][,path=P][,channel=N][,after=K][,count=N][,device=I]"
bool parse_fault_text(const std::string& text, FaultSetting* setting, std::string* error);
// {"name":..., "value":..., "path":..., "channel":..., "after":..., "count":...}
bool fault_from_json(const Json& request, FaultSetting* setting, std::string* error);
Json fault_to_json(const FaultSetting& setting);

class FaultTable {
public:
    // Adds the fault, replacing one of the same name.
    void set(const FaultSetting& setting);
    bool clear(const std::string& name);
    void clear_all();
    // Fires the fault when it is set and its filters match; counts it down.
    std::optional<FaultSetting> take(const std::string& name, const std::string& target = {}, int channel = -1);
    bool active(const std::string& name) const;
    Json to_json() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, FaultSetting> faults_;
};

}  // namespace kiv::sim
